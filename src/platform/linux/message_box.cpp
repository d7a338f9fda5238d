// Linux has no system message box, so we borrow a dialog tool from the
// desktop when there is a display to show it on. The tool is started
// without a shell: title and text travel as single arguments (or on stdin
// for xmessage, which would read a leading "-" as an option).
#include "platform/message_box.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The full path of an executable named `tool` on PATH, or empty.
std::string findOnPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return {};
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

struct Tool {
  const char* name;
  bool textOnStdin;
  std::vector<std::string> (*args)(const std::string& title, const std::string& text);
};

// In order of preference.
const Tool kTools[] = {
    {"zenity", false,
     [](const std::string& title, const std::string& text) {
       return std::vector<std::string>{"zenity", "--error", "--no-markup", "--title=" + title, "--text=" + text};
     }},
    {"kdialog", false,
     [](const std::string& title, const std::string& text) {
       return std::vector<std::string>{"kdialog", "--title", title, "--error", text};
     }},
    {"xmessage", true,
     [](const std::string& title, const std::string&) {
       return std::vector<std::string>{"xmessage", "-center", "-title", title, "-buttons", "OK:0", "-file", "-"};
     }},
};

// Runs the tool and waits for it; true when it ran and exited normally with 0.
bool runTool(const std::string& path, const std::vector<std::string>& args, const std::string* stdinText) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinText) {
    // Fill the pipe before the tool starts, so a tool that dies at once can
    // not hit us with SIGPIPE; a text beyond the pipe's capacity is cut.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    WriteAll(pipeFds[1], *stdinText);
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (stdinText) ::close(pipeFds[0]);
  if (rc != 0) return false;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string argText(std::string_view s) {
  // An argument cannot carry a NUL; such a text is shown as empty.
  if (s.find('\0') != std::string_view::npos) return {};
  return std::string(s);
}

}  // namespace

bool ShowErrorMessage(std::string_view title, std::string_view text) {
  if (!hasDisplay()) return false;
  std::string t = argText(title);
  std::string body = argText(text);
  for (const Tool& tool : kTools) {
    std::string path = findOnPath(tool.name);
    if (path.empty()) continue;
    // The first tool present is the one used: a user who dismissed it with
    // Escape should not get a second window from the next tool.
    return runTool(path, tool.args(t, body), tool.textOnStdin ? &body : nullptr);
  }
  return false;
}

}  // namespace platform
