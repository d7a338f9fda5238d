/*
 * Stores objects as files under a "media" folder in the data directory. Each key passes through
 * ResolvePath, which normalizes separators and dot segments and refuses any key that would land
 * outside that folder; Upload, Get, Delete and List all build on it. Uploads stream into a
 * temporary file beside the target and rename it into place. Get returns a FileObject that reads
 * the requested byte span piece by piece. List walks folders with an explicit stack and reports
 * regular files whose keys start with the prefix.
 */
#include "storage/local_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text.h"
#include "platform/files.h"

namespace storage {
namespace {

// Folders and files are readable by the owner only.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Uploads and reads move data in 64 KiB pieces.
constexpr size_t kPiece = 64 * 1024;

// Quotes a key for error messages: quotes and backslashes are escaped, and control bytes are shown
// as \xNN, so a newline appears as \x0a.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(char(ch));
    } else if (ch < 0x20 || ch == 0x7f) {
      out += fmt::format("\\x{:02x}", ch);
    } else {
      out.push_back(char(ch));
    }
  }
  return out + "\"";
}

core::Error errnoError(int err) { return core::SystemError(platform::ErrnoText(err), err); }

// A file that is there but cannot be read now (I/O error, no descriptors
// left, a mount gone away): the store is unavailable, not the file missing.
core::Error readError(std::string what, int err) {
  return core::Error::Of(kUnavailable, what + ": " + platform::ErrnoText(err));
}

class FileObject final : public Object {
 public:
  // Reading starts at the first byte of the range; total_ keeps the whole file size.
  FileObject(int fd, std::string type, uint64_t total, uint64_t first, uint64_t length) : fd_(fd) {
    contentType_ = std::move(type);
    total_ = total;
    first_ = first;
    length_ = length;
    at_ = first;
  }
  // The object owns the descriptor and closes it when destroyed. Copying is deleted, so the
  // descriptor is closed exactly once.
  ~FileObject() override { ::close(fd_); }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  core::Result<std::string_view> Next() override {
    // Counts the bytes left in the range; an empty view tells the caller the range is finished.
    uint64_t left = first_ + length_ - at_;
    if (left == 0) return std::string_view();
    buf_.resize(kPiece);
    for (;;) {
      // pread reads at an explicit offset, independent of the descriptor's own position, and a
      // call interrupted by a signal is retried.
      ssize_t n = ::pread(fd_, buf_.data(), std::min<uint64_t>(left, kPiece), off_t(at_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        return core::Fail(readError("read file", err));
      }
      // Zero bytes before the end of the range means the file got shorter after it was opened.
      if (n == 0) return core::Fail("read file: file shrank while being read");
      at_ += uint64_t(n);
      // The view points into buf_ and stays valid only until the next call.
      return std::string_view(buf_.data(), size_t(n));
    }
  }

 private:
  int fd_;
  uint64_t at_;
  std::string buf_;
};

}  // namespace

// Removes "." and resolves ".." lexically: "a/./b/../c" gives "a/c", "a/../../b" gives "../b", and
// "/../x" gives "/x", because ".." cannot climb above the root. An empty result becomes ".".
std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> out;
  core::ForEachPathSegment(path, [&](std::string_view seg) {
    if (seg == ".") return;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
      return;
    }
    out.push_back(seg);
  });
  std::string joined = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined.push_back('/');
    joined.append(out[i]);
  }
  return joined.empty() ? "." : joined;
}

// Creates the media folder, with any missing parents, before the store is returned.
core::Result<LocalStorage> LocalStorage::New(std::string_view dataDir) {
  std::string base = platform::JoinPath(dataDir, "media");
  if (auto made = platform::MakeDirs(base, kDirMode); !made) return core::Wrapped("create media dir", made.error());
  return LocalStorage(std::move(base));
}

core::Result<std::string> LocalStorage::ResolvePath(std::string_view key) const {
  if (key.empty()) return core::Fail("empty storage key");
  std::string slashed(key);
  // Backslashes are treated as separators, so "..\\x" is cleaned and refused like "../x".
  for (char& ch : slashed) {
    if (ch == '\\') ch = '/';
  }
  // A NUL would cut the path short at the system call.
  if (slashed.find('\0') != std::string::npos) return core::Fail("invalid storage key: " + quoted(key));
  std::string clean = CleanPath(slashed);
  // Refuses keys that clean to nothing, to the parent, upward or to an absolute path: "a/../.."
  // and "/etc/x" both fail.
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with('/')) {
    return core::Fail("invalid storage key: " + quoted(key));
  }
  std::string joined = platform::JoinPath(baseDir_, clean);
  // The joined path must still lie inside the media folder.
  std::string baseClean = CleanPath(baseDir_);
  // A base that cleans to "." leaves no prefix, and only the check on rel applies.
  std::string prefix = baseClean == "." ? "" : baseClean + "/";
  if (!prefix.empty() && !joined.starts_with(prefix)) return core::Fail("invalid storage key: " + quoted(key));
  std::string rel = joined.substr(prefix.size());
  if (rel.empty() || rel == ".." || rel.starts_with("../")) return core::Fail("invalid storage key: " + quoted(key));
  return joined;
}

// The URL uses the key as given, not its cleaned path.
std::string LocalStorage::PublicURL(std::string_view key) const { return "/media/" + std::string(key); }

core::Result<void> LocalStorage::Upload(std::string_view key, Reader& body, std::string_view) {
  auto path = ResolvePath(key);
  if (!path) return std::unexpected(std::move(path.error()));
  // Creates the target's parent folders first, so a key such as "a/b/c.jpg" can be written into a
  // tree that does not exist yet.
  size_t slash = path->rfind('/');
  if (slash != std::string::npos) {
    if (auto made = platform::MakeDirs(path->substr(0, slash), kDirMode); !made) {
      return core::Wrapped("create dir", made.error());
    }
  }
  // Written under a temporary name beside it and renamed when whole: a
  // reader never sees half a file, and a failed write leaves nothing.
  std::string temp = fmt::format("{}.{}.XXXXXX", path->substr(0, slash + 1), path->substr(slash + 1));
  // mkostemp fills in the XXXXXX, so "dir/b.jpg" is first written as something like
  // "dir/b.jpg.Ab12Cd".
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return core::Wrapped("create file", errnoError(errno));
  std::string buf(kPiece, '\0');
  core::Result<void> result;
  for (;;) {
    // A read of zero bytes marks the end of the body.
    auto n = body.Read(buf.data(), buf.size());
    if (!n) {
      result = core::Wrapped("write file", n.error());
      break;
    }
    if (*n == 0) break;
    if (!platform::WriteAll(fd, std::string_view(buf.data(), *n))) {
      result = core::Wrapped("write file", errnoError(errno));
      break;
    }
  }
  // A close error is recorded only when nothing failed before it, so the first error is the one
  // reported.
  if (::close(fd) != 0 && result) result = core::Wrapped("write file", errnoError(errno));
  // The rename happens only after a complete write and a successful close.
  if (result && ::rename(temp.c_str(), path->c_str()) != 0) result = core::Wrapped("store file", errnoError(errno));
  // On any failure the temporary file is removed.
  if (!result) ::unlink(temp.c_str());
  return result;
}

core::Result<std::unique_ptr<Object>> LocalStorage::Get(std::string_view key, const std::optional<RangeAsk>& range) {
  auto path = ResolvePath(key);
  if (!path) return std::unexpected(std::move(path.error()));
  // A missing file or folder on the path is "not found"; any other open error makes the store
  // unavailable.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return core::Fail(core::Error::Of(kNotFound, "open " + *path + ": " + platform::ErrnoText(err)));
    }
    return core::Fail(readError("open " + *path, err));
  }
  struct stat st {};
  // Folders and other non-regular files count as not found.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Fail(core::Error::Of(kNotFound, "open " + *path + ": not a file"));
  }
  uint64_t total = uint64_t(st.st_size);
  uint64_t first = 0, length = total;
  if (range) {
    // The range resolves to an inclusive span, so 0..99 gives a length of 100 bytes.
    auto span = ResolveRange(*range, total);
    if (!span) {
      ::close(fd);
      return core::Fail(RangeNotSatisfiable(total));
    }
    first = span->first;
    length = span->second - span->first + 1;
  }
  // The content type is chosen from the file name.
  return std::make_unique<FileObject>(fd, ContentTypeForName(*path), total, first, length);
}

core::Result<void> LocalStorage::Delete(std::string_view key) {
  auto path = ResolvePath(key);
  if (!path) return std::unexpected(std::move(path.error()));
  // Deleting a file that is already gone counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return core::Wrapped("delete file", errnoError(errno));
  return {};
}

namespace {

// Closes the directory handle whenever its owner goes out of scope, including on the early
// returns.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

core::Result<void> LocalStorage::List(std::string_view prefix, const ListVisitor& visit) {
  // The walk starts in the deepest folder the prefix names whole.
  size_t slash = prefix.rfind('/');
  std::string start = baseDir_;
  if (slash != std::string_view::npos) {
    auto dir = ResolvePath(prefix.substr(0, slash));
    if (!dir) return std::unexpected(std::move(dir.error()));
    start = std::move(*dir);
  }
  // The key is the path with the cleaned base and one slash removed from its front.
  size_t baseLen = CleanPath(baseDir_).size() + 1;
  // Folders still to read: no recursion, however deep the tree.
  std::vector<std::string> pending{start};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) {
      int err = errno;
      // A start folder that does not exist yields an empty listing.
      if (err == ENOENT || err == ENOTDIR) continue;
      return core::Fail(readError("list " + dir, err));
    }
    while (dirent* e = ::readdir(d.get())) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = platform::JoinPath(dir, name);
      struct stat st {};
      // lstat is used, so a link is seen as a link and not followed.
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(path));
        continue;
      }
      // Links are not followed: they are nothing this store wrote.
      if (!S_ISREG(st.st_mode) || path.size() <= baseLen) continue;
      std::string key = path.substr(baseLen);
      if (!key.starts_with(prefix)) continue;
      // The modification time is cut to microseconds.
      auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                      std::chrono::microseconds(st.st_mtim.tv_nsec / 1000);
      // An error from the visitor stops the walk and is returned as is.
      if (auto r = visit(Listed{std::move(key), uint64_t(st.st_size), core::Time::FromSystem(modified)}); !r) return r;
    }
  }
  return {};
}

}  // namespace storage
