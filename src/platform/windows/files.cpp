// Windows keeps permissions in access lists, not mode bits: the modes asked
// for are the defaults a user's own folders already give.
#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <io.h>
#include <system_error>

namespace platform {

std::string ErrnoText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // _write takes at most an unsigned int at a time.
    auto chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    int n = ::_write(fd, data.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

core::Result<void> MakeDirs(const std::string& path, mode_t) {
  if (path.empty()) return core::Fail("mkdir : " + ErrnoText(ENOENT));
  std::error_code ec;
  auto p = std::filesystem::u8path(path);
  if (std::filesystem::is_directory(p, ec)) return {};
  if (std::filesystem::exists(p, ec)) return core::Fail("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  if (!std::filesystem::create_directories(p, ec) && ec) {
    return core::Fail(core::SystemError("mkdir " + path + ": " + ec.message(), ec.value()));
  }
  return {};
}

core::Result<std::optional<mode_t>> RestrictMode(const std::string&, mode_t) { return std::nullopt; }

core::Result<std::uint64_t> RaiseOpenFilesLimit() {
  // Sockets are not C runtime descriptors here; this limit covers files only.
  if (::_setmaxstdio(8192) == -1) return core::Fail("raise open files limit: " + ErrnoText(errno));
  return static_cast<std::uint64_t>(::_getmaxstdio());
}

}  // namespace platform
