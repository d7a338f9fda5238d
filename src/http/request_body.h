// Where request bodies live: small ones in memory under a process-wide
// budget, the rest in an unlinked file that only this process can reach.
//
//   const http::BodyFile* f = c.SpooledBody();   // nullptr: the body is in memory
//   auto bytes = f->Map();                        // read-only view of the whole body
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace http {

// Bounds the body bytes held in memory at once by all connections.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Bytes taken from a budget; given back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();

   private:
    friend class MemoryBudget;
    Lease(MemoryBudget* b, size_t n) : budget_(b), bytes_(n) {}
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // `bytes` when they fit in what is left, else nothing.
  std::optional<Lease> Take(size_t bytes);
  size_t InUse() const { return used_.load(); }
  size_t Limit() const { return limit_; }

  // The budget every server of the process shares unless told otherwise.
  static MemoryBudget& Process();

 private:
  size_t limit_;
  std::atomic<size_t> used_{0};
};

// A body spooled to a file that has no name (made in `dir`, mode 0600,
// unlinked at once), so it vanishes with the process or this object.
class BodyFile {
 public:
  static core::Result<std::unique_ptr<BodyFile>> Create(const std::string& dir);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  core::Result<void> Append(std::string_view bytes);
  // Read-only descriptor, for readers that stream or map on their own.
  int Fd() const { return fd_; }
  size_t Size() const { return size_; }
  // The whole body, mapped read-only on first use; valid while this object lives.
  core::Result<std::string_view> Map() const;

 private:
  explicit BodyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  size_t size_ = 0;
  mutable std::mutex mu_;
  mutable void* map_ = nullptr;
  mutable size_t mapped_ = 0;
};

}  // namespace http
