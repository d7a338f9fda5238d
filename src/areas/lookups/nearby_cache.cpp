/*
 * Keeps recent search hits in a list ordered most recently used first, indexed by key through a
 * hash map of list iterators. All work happens under mu_, and dropLocked, called with the lock
 * held, removes an entry from the list, the map and the byte total together so the three stay in
 * step.
 */
#include "areas/lookups/nearby_cache.h"

#include <boost/json/serialize.hpp>

namespace areas::lookups {

std::optional<boost::json::array> NearbyCache::Find(const std::string& key, Time now) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // An entry exactly kFresh old is already stale.
  if (now - it->second->fetched >= kFresh) {
    dropLocked(it->second);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->hits;
}

void NearbyCache::Store(const std::string& key, boost::json::array hits, Time now) {
  // The size is measured before taking the lock, so serialising large hits does not hold up other
  // callers.
  size_t bytes = key.size() + boost::json::serialize(hits).size();
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) dropLocked(it->second);
  if (capacity_ == 0 || bytes > budget_) return;
  while (!order_.empty() && (order_.size() >= capacity_ || bytes_ + bytes > budget_)) dropLocked(std::prev(order_.end()));
  order_.push_front(Entry{key, std::move(hits), now, bytes});
  index_.emplace(key, order_.begin());
  bytes_ += bytes;
}

void NearbyCache::dropLocked(std::list<Entry>::iterator it) {
  bytes_ -= it->bytes;
  index_.erase(it->key);
  order_.erase(it);
}

size_t NearbyCache::Size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

}  // namespace areas::lookups
