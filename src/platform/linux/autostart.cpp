// The XDG autostart entry. Desktop sessions start every entry of the folder
// at sign-in; the entry is ours alone, so it is written owner-only and
// replaced whole (a temporary file renamed over it).
#include "platform/autostart.h"

#include "platform/files.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The entry's file name inside the autostart folder; GetAutoStart and SetAutoStart both reach it
// only through entryPath.
constexpr const char* kEntryName = "wanderkin.desktop";

// An absolute XDG_CONFIG_HOME wins, then an absolute HOME plus ".config", so HOME=/home/u with no
// XDG_CONFIG_HOME gives "/home/u/.config/autostart".
core::Result<std::string> autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative path.
  if (config && config[0] == '/') return JoinPath(config, "autostart");
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return JoinPath(JoinPath(home, ".config"), "autostart");
  // Also reached when HOME is set but empty or relative.
  return core::Fail("no home folder (HOME is not set)");
}

// Exec's quoting rules: inside double quotes, `"`, `` ` ``, `$` and `\` take
// a backslash; field codes start with `%`.
std::string quotedArgument(std::string_view path) {
  // Example: "/opt/a$b%c" becomes "\"/opt/a\$b%%c\"". SetAutoStart then passes this through
  // entryValue, which doubles the backslash, because the entry file's string escapes are undone
  // before Exec's quoting is read.
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  return out + "\"";
}

// A string value of the entry file: backslashes doubled, line breaks escaped.
std::string entryValue(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += ch;
    }
  }
  return out;
}

core::Result<void> writeWhole(const std::string& path, std::string_view text) {
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the X's in place, so afterwards temp names the file it created. That file
  // sits beside the entry, so the rename below stays within one folder.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return core::Fail(core::SystemError("create " + temp + ": " + ErrnoText(errno), errno));
  ::fchmod(fd, 0600);
  bool written = WriteAll(fd, text);
  // errno is captured straight after the failed write, before close or unlink can overwrite it.
  int err = written ? 0 : errno;
  // fsync comes before the rename so the new contents are on disk before the entry's name points
  // at them.
  if (written && ::fsync(fd) != 0) written = false, err = errno;
  ::close(fd);
  // The rename replaces an existing entry in one step: a session starting meanwhile reads either
  // the old entry or the new one.
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = false, err = errno;
  // On any failure the temporary file is removed and the entry is left as it was.
  if (!written) {
    ::unlink(temp.c_str());
    return core::Fail(core::SystemError("write " + path + ": " + ErrnoText(err), err));
  }
  return {};
}

std::string entryPath(const std::string& folder) { return JoinPath(folder, kEntryName); }

}  // namespace

bool GetAutoStart() {
  auto folder = autostartFolder();
  if (!folder) return false;
  // Opening and checking the descriptor means a folder or a dangling link with the entry's name
  // counts as off. A link to a regular file counts as on.
  int fd = ::open(entryPath(*folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

core::Result<void> SetAutoStart(bool on) {
  auto folder = autostartFolder();
  if (!folder) return core::Wrapped("failed to open start-on-boot settings", std::move(folder.error()));
  std::string entry = entryPath(*folder);
  if (!on) {
    // ENOENT means the entry is already gone, which counts as success.
    if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return {};
    // errno is saved before GetAutoStart's own system calls can change it.
    int err = errno;
    // When the entry cannot be opened as a regular file, for example because it is a folder that
    // unlink refused, it already reads as off, so success is reported.
    if (!GetAutoStart()) return {};
    return core::Wrapped("failed to remove start-on-boot", core::SystemError("remove " + entry + ": " + ErrnoText(err), err));
  }
  // 0700 applies only to folders this creates; an existing autostart folder keeps its mode.
  if (auto made = MakeDirs(*folder, 0700); !made) {
    return core::Wrapped("failed to open start-on-boot settings", std::move(made.error()));
  }
  auto program = ExecutablePath();
  if (!program) return core::Wrapped("failed to get executable path", std::move(program.error()));
  // The whole file is rebuilt on every call, so turning it on again rewrites Exec with the current
  // executable path.
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Wanderkin\n"
      "Comment=Starts the Wanderkin backend in the system tray\n"
      "Exec=" + entryValue(quotedArgument(*program) + " --minimized") + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (auto written = writeWhole(entry, text); !written) {
    return core::Wrapped("failed to write start-on-boot setting", std::move(written.error()));
  }
  return {};
}

}  // namespace platform
