/*
 * An LRU memo. order_ keeps entries most recent first, index_ finds each one through a view of
 * that entry's own key string, and mu_ guards both together with the counters. Find drops an entry
 * that is stale and moves a fresh one to the front. Store refuses an oversized answer or one older
 * than the answer already kept, then evicts from the back until the new one fits.
 */
#include "middleware/read_memo.h"

namespace middleware {

ReadMemo::ReadMemo(size_t budgetBytes, std::chrono::seconds maxAge) : budget_(budgetBytes), maxAge_(maxAge) {}

std::shared_ptr<const MemoAnswer> ReadMemo::Find(std::string_view key, std::uint64_t generation,
                                                  Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  Order::iterator it = found->second;
  // An entry exactly maxAge old is still given: stored at t0 with maxAge 60s, it serves at t0+60s
  // but not at t0+61s. A now before stored means the clock went back, and that entry is dropped as
  // well.
  if (it->generation != generation || now - it->stored > maxAge_ || now < it->stored) {
    dropLocked(it);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, it);
  ++hits_;
  return it->answer;
}

void ReadMemo::Store(std::string key, std::uint64_t generation, Clock::time_point now,
                     std::shared_ptr<const MemoAnswer> answer) {
  // Each entry is charged a fixed 128 bytes on top of its strings. With a zero budget the limit is
  // 0, so nothing is ever stored.
  const size_t bytes =
      key.size() + answer->body.size() + answer->gzip.size() + answer->tag.size() + answer->contentType.size() + 128;
  if (bytes > budget_ / 8) return;
  std::lock_guard lock(mu_);
  if (auto found = index_.find(key); found != index_.end()) {
    // A reader that began before the last change must not replace a newer answer.
    if (found->second->generation > generation) return;
    dropLocked(found->second);
  }
  while (bytes_ + bytes > budget_ && !order_.empty()) dropLocked(std::prev(order_.end()));
  order_.push_front(Entry{std::move(key), generation, now, std::move(answer), bytes});
  // The index key views the string inside the list node. List nodes never move, so the view stays
  // valid.
  index_.emplace(order_.front().key, order_.begin());
  bytes_ += bytes;
}

size_t ReadMemo::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::uint64_t ReadMemo::Hits() const {
  std::lock_guard lock(mu_);
  return hits_;
}

void ReadMemo::dropLocked(Order::iterator it) {
  bytes_ -= it->bytes;
  // The index entry is erased first, while the key string it views still exists.
  index_.erase(it->key);
  order_.erase(it);
}

}  // namespace middleware
