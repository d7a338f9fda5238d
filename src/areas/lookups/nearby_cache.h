// The hits of recent nearby searches, so that panning a map to and fro does
// not spend the paid key again: each kept for 30 minutes, the least
// recently used dropped beyond a number of searches or of bytes (a search
// answered with long texts must not fill memory). Safe to share between
// requests; two misses at once may both search, and the later store wins.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/json/array.hpp>

namespace areas::lookups {

class NearbyCache {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr size_t kCapacity = 1000;
  static constexpr size_t kBudgetBytes = 16u << 20;
  static constexpr std::chrono::seconds kFresh{1800};

  explicit NearbyCache(size_t capacity = kCapacity, size_t budgetBytes = kBudgetBytes)
      : capacity_(capacity), budget_(budgetBytes) {}

  // The hits stored under the key less than kFresh before `now`; an older
  // entry is dropped.
  std::optional<boost::json::array> Find(const std::string& key, Time now);
  // Keeps the hits under the key (replacing what was there), dropping the
  // least recently used entries when full; hits larger than the whole
  // budget are not kept.
  void Store(const std::string& key, boost::json::array hits, Time now);
  size_t Size() const;

 private:
  struct Entry {
    std::string key;
    boost::json::array hits;
    Time fetched;
    size_t bytes = 0;
  };
  void dropLocked(std::list<Entry>::iterator it);

  size_t capacity_, budget_, bytes_ = 0;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace areas::lookups
