/*
 * Loads KEY=value lines from a .env file into the process environment, filling only variables that
 * are unset or empty. loadDotEnv lists the candidate folders (the running program's folder, when
 * /proc/self/exe can be resolved, and then the working folder); loadDotEnvFrom reads the first
 * .env among them that opens and reads fully, and hands its whole content to applyDotEnv, which
 * parses it line by line.
 */
#include "config/dotenv.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "core/text.h"
#include "platform/files.h"

namespace config {
namespace {

// Reads the whole file in 8192-byte chunks, retrying reads cut short by a signal; false when it
// cannot be opened or a read fails. out is cleared only after the open succeeds.
bool readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // a folder named .env ends up here
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Folder of the running executable from the /proc/self/exe link; "" when the link cannot be read.
std::string programFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

}  // namespace

void applyDotEnv(std::string_view content) {
  while (true) {
    auto nl = content.find('\n');
    // With no newline left, nl is npos and substr takes the rest, so a last line without a newline
    // is still handled.
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::TrimSpace(line);
    if (!line.empty() && line.front() != '#') {
      // Splits at the first '=', so "WK_F=a=b" gives key WK_F and value "a=b".
      auto eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = core::TrimSpace(line.substr(0, eq));
        std::string_view value = core::TrimSpace(line.substr(eq + 1));
        // Quotes are removed only when both ends hold the same quote character: "\"a b\"" gives "a
        // b", while "'x" stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        // Keys or values that the environment cannot hold are skipped.
        bool storable = !key.empty() && key.find('\0') == std::string_view::npos &&
                        value.find('\0') == std::string_view::npos;
        if (storable) {
          std::string k(key);
          const char* current = std::getenv(k.c_str());
          // An existing non-empty value wins; a set but empty one is replaced.
          if (!current || !*current) ::setenv(k.c_str(), std::string(value).c_str(), 1);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
}

void loadDotEnvFrom(const std::vector<std::string>& folders) {
  std::string content;
  for (const auto& folder : folders) {
    // content is reused across candidates; the first successful read is applied and ends the
    // search.
    if (readFile(platform::JoinPath(folder, ".env"), content)) {
      applyDotEnv(content);
      return;
    }
  }
}

void loadDotEnv() {
  std::vector<std::string> folders;
  if (std::string beside = programFolder(); !beside.empty()) folders.push_back(beside);
  folders.push_back(".");
  loadDotEnvFrom(folders);
}

}  // namespace config
