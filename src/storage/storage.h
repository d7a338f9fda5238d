// The media store: every stored photo, preview, thumbnail and video lives
// under a string key in one store, chosen once at start. Objects stream in
// and out; no store holds a whole object in memory.
//
//   storage::BytesReader body(bytes);                  // or any Reader
//   auto up = store.Upload("photos/t/u-original.jpg", body, "image/jpeg");
//   auto obj = store.Get("photos/t/u-original.jpg");   // all of it
//   while (auto piece = (*obj)->Next()) { if (piece->empty()) break; ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace storage {

// A Get whose range lies beyond the object (HTTP 416).
inline constexpr core::ErrorKind kRangeNotSatisfiable{"range not satisfiable"};
// A Get of a key that holds nothing.
inline constexpr core::ErrorKind kNotFound{"object not found"};
// The store cannot be reached or does not answer in time (refused, timed
// out, a server error of the bucket): worth trying again shortly. A write
// that finds the disk full is core::kNoSpace.
inline constexpr core::ErrorKind kUnavailable{"media store unavailable"};

// A stream of bytes to store. Size is known up front: the bucket store
// sends it as the request's length.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`; 0 at the end.
  virtual core::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual uint64_t Size() const = 0;
};

// Reads a view (memory, or a mapped file) that outlives the reader.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
  core::Result<size_t> Read(char* buf, size_t n) override;
  uint64_t Size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// One "bytes=" range as a client asks for it: first-last, first- (to the
// end), or -suffix (the last `suffix` bytes, when `first` is absent).
struct RangeAsk {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  uint64_t suffix = 0;
};

// An object being read.
class Object {
 public:
  virtual ~Object() = default;
  // The stored type (bucket) or the one its name's extension gives (disk).
  const std::string& ContentType() const { return contentType_; }
  // The whole object's size.
  uint64_t Total() const { return total_; }
  // The bytes this read yields: [First(), First() + Length()).
  uint64_t First() const { return first_; }
  uint64_t Length() const { return length_; }
  // The next piece, valid until the next call; empty at the end.
  virtual core::Result<std::string_view> Next() = 0;

 protected:
  std::string contentType_;
  uint64_t total_ = 0;
  uint64_t first_ = 0;
  uint64_t length_ = 0;
};

// One stored object as a listing names it.
struct Listed {
  std::string key;
  uint64_t size = 0;
  core::Time modified;  // when it was last written
};

// Called with each listed object; an error stops the listing with it.
using ListVisitor = std::function<core::Result<void>(const Listed&)>;

class Storage {
 public:
  virtual ~Storage() = default;
  // Removes the object.
  virtual core::Result<void> Delete(std::string_view key) = 0;
  // Opens the object, or the asked range of it (kRangeNotSatisfiable when
  // the range starts past its end).
  virtual core::Result<std::unique_ptr<Object>> Get(std::string_view key, const std::optional<RangeAsk>& range = {}) = 0;
  // Visits every object whose key starts with `prefix`, in no set order.
  // Objects may be deleted while the listing runs.
  virtual core::Result<void> List(std::string_view prefix, const ListVisitor& visit) = 0;
  // Where the store would publish the object; no I/O.
  virtual std::string PublicURL(std::string_view key) const = 0;
  // Creates or replaces the object with the whole stream.
  virtual core::Result<void> Upload(std::string_view key, Reader& body, std::string_view contentType) = 0;
};

// The refusal of a range beyond an object of `total` bytes (total unknown:
// nullopt), and the size it names, for the answer's Content-Range.
core::Error RangeNotSatisfiable(std::optional<uint64_t> total);
std::optional<uint64_t> RangeRefusedTotal(const core::Error& e);

// The media type a file name's extension gives (the text from the last dot
// after the last slash or backslash), or "application/octet-stream".
std::string ContentTypeForName(std::string_view name);

// [first, last] of `ask` within an object of `total` bytes; nullopt when it
// starts past the end (a suffix longer than the object gives all of it).
std::optional<std::pair<uint64_t, uint64_t>> ResolveRange(const RangeAsk& ask, uint64_t total);

}  // namespace storage
