// Answers to reads, remembered while the database has not changed.
//
// Phones open the same few screens again and again, and on a small server
// nearly every such read finds the data as it was. An answer is kept under
// the caller and the request target together with the database generation
// it was read at (database::Db::Generation); it is given again only while
// that generation holds and for at most `maxAge` (answers may carry signed
// links with a lifetime). The least recently used answers go first once the
// byte budget is spent.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace middleware {

// A remembered 200 answer: its type, its body and the body's entity tag,
// and the body in gzip when it goes so (empty otherwise; see
// middleware/compress.h).
struct MemoAnswer {
  std::string contentType;
  std::string body;
  std::string tag;
  std::string gzip;
};

class ReadMemo {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr size_t kDefaultBudget = 32u << 20;
  static constexpr std::chrono::seconds kDefaultMaxAge{60};

  explicit ReadMemo(size_t budgetBytes = kDefaultBudget, std::chrono::seconds maxAge = kDefaultMaxAge);

  // The answer kept under `key` at `generation` and not older than maxAge;
  // nullptr otherwise (a stale one is dropped).
  std::shared_ptr<const MemoAnswer> Find(std::string_view key, std::uint64_t generation, Clock::time_point now);
  // Keeps `answer`, read at `generation`; one larger than an eighth of the
  // budget is not kept.
  void Store(std::string key, std::uint64_t generation, Clock::time_point now,
             std::shared_ptr<const MemoAnswer> answer);

  size_t Bytes() const;
  bool Enabled() const { return budget_ > 0; }
  // How many answers Find has given again.
  std::uint64_t Hits() const;

 private:
  struct Entry {
    std::string key;
    std::uint64_t generation;
    Clock::time_point stored;
    std::shared_ptr<const MemoAnswer> answer;
    size_t bytes;
  };
  using Order = std::list<Entry>;  // most recently used first

  void dropLocked(Order::iterator it);

  const size_t budget_;
  const std::chrono::seconds maxAge_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views into Entry::key
  size_t bytes_ = 0;
  std::uint64_t hits_ = 0;
};

}  // namespace middleware
