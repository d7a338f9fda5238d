/*
 * Linux versions of the shared file helpers: error texts, full writes, folder creation, permission
 * trimming and the open-files limit. Every error text is built through ErrnoText, so reasons read
 * alike across callers. MakeDirs works parent-first by recursion and accepts a folder made
 * concurrently by someone else. RestrictMode and RaiseOpenFilesLimit report what they found or
 * changed, so callers can log it.
 */
#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may be a fixed text rather than buf, so the return
  // value is read, not buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Only the first letter is lowered: "Permission denied" becomes "permission denied".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // An interrupted write is retried. A write of zero bytes is treated as a refusal, so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // On a partial write, for example 4 of 10 bytes, the loop resumes with the remaining 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

core::Error mkdirError(const std::string& path, int err) {
  return core::Error("mkdir " + path + ": " + ErrnoText(err));
}

}  // namespace

core::Result<void> MakeDirs(const std::string& path, mode_t mode) {
  // An empty path yields "mkdir : no such file or directory".
  if (path.empty()) return core::Fail(mkdirError(path, ENOENT));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return core::Fail(mkdirError(path, ENOTDIR));
  }
  // Make the parent first, then this one.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  // Trailing slashes are trimmed first, so "a/b/" recurses into "a". A slash at index 0 ("/x") or
  // no slash at all ("x") means there is no parent to make.
  if (slash != std::string::npos && slash > 0) {
    auto parent = MakeDirs(trimmed.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    // Lost a race with someone making the same folder: fine.
    if (err == EEXIST && isDir(trimmed)) return {};
    return core::Fail(mkdirError(path, err));
  }
  return {};
}

core::Result<std::optional<mode_t>> RestrictMode(const std::string& path, mode_t allowed) {
  struct stat st {};
  // lstat does not follow a symlink, and links return early below, because chmod would change the
  // link's target instead.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return core::Fail("stat " + path + ": " + ErrnoText(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::nullopt;  // a link's own bits mean nothing
  // The 07777 mask keeps the setuid, setgid and sticky bits with rwx and drops the type bits.
  // Example: mode 0644 with allowed 0600 leaves 0044 outside, so the path is set to 0600 and 0644
  // is returned.
  mode_t mode = st.st_mode & 07777;
  if ((mode & ~allowed) == 0) return std::nullopt;
  if (::chmod(path.c_str(), mode & allowed) != 0) return core::Fail("chmod " + path + ": " + ErrnoText(errno));
  return mode;
}

core::Result<std::uint64_t> RaiseOpenFilesLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return core::Fail("getrlimit: " + ErrnoText(errno));
  // When the soft limit already equals the hard limit, setrlimit is not called.
  if (lim.rlim_cur != lim.rlim_max) {
    rlim_t before = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
      int err = errno;
      return core::Fail("raise open files limit from " + std::to_string(before) + ": " + ErrnoText(err));
    }
  }
  // After a successful raise, rlim_cur holds the hard limit.
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace platform
