/*
 * Accounts in-memory body bytes against an atomic budget and spools larger bodies to unnamed
 * files. Take reserves bytes with a compare-and-swap loop and returns a Lease whose destructor or
 * move-assignment gives them back; BodyFile appends with write and maps the whole file read-only
 * on first Map.
 */
#include "http/request_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace http {

namespace {

constexpr size_t kProcessBudget = 64 << 20;

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // Gives back this lease's bytes before taking over the other's; nulling o.budget_ keeps o from
    // returning them twice.
    if (budget_) budget_->used_ -= bytes_;
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
  }
  return *this;
}

MemoryBudget::Lease::~Lease() {
  if (budget_) budget_->used_ -= bytes_;
}

std::optional<MemoryBudget::Lease> MemoryBudget::Take(size_t bytes) {
  size_t used = used_.load();
  do {
    // Testing bytes > limit_ first keeps limit_ - bytes from wrapping: with limit 64 MiB, used 60
    // MiB and bytes 5 MiB, 60 > 59, so it is refused. A failed exchange reloads used and rechecks.
    if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return Lease(this, bytes);
}

MemoryBudget& MemoryBudget::Process() {
  static MemoryBudget budget(kProcessBudget);
  return budget;
}

core::Result<std::unique_ptr<BodyFile>> BodyFile::Create(const std::string& dir) {
  std::string folder = dir.empty() ? "/tmp" : dir;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // File systems without unnamed files: make one and unlink it at once.
    std::string name = folder + "/.body-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    int err = errno;
    return core::Fail(core::SystemError(fmt::format("spool body in {}: {}", folder, errnoText(err)), err));
  }
  ::fchmod(fd, 0600);
  return std::unique_ptr<BodyFile>(new BodyFile(fd));
}

BodyFile::~BodyFile() {
  if (map_) ::munmap(map_, mapped_);
  if (fd_ >= 0) ::close(fd_);
}

core::Result<void> BodyFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes is reported as ENOSPC.
      int err = n < 0 ? errno : ENOSPC;
      return core::Fail(core::SystemError(fmt::format("spool body: {}", errnoText(err)), err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<size_t>(n);
  }
  return {};
}

core::Result<std::string_view> BodyFile::Map() const {
  std::lock_guard lock(mu_);
  // An empty body gives an empty view without calling mmap.
  if (size_ == 0) return std::string_view();
  if (!map_) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return core::Fail(fmt::format("map body: {}", errnoText(errno)));
    ::madvise(p, size_, MADV_SEQUENTIAL);
    map_ = p;
    // The view keeps the size at first mapping; bytes appended after it are not in it.
    mapped_ = size_;
  }
  return std::string_view(static_cast<const char*>(map_), mapped_);
}

}  // namespace http
