#include "areas/lookups/nearby_cache.h"

namespace areas::lookups {

std::optional<boost::json::array> NearbyCache::Find(const std::string& key, Time now) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  if (now - it->second->fetched >= kFresh) {
    order_.erase(it->second);
    index_.erase(it);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->hits;
}

void NearbyCache::Store(const std::string& key, boost::json::array hits, Time now) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->hits = std::move(hits);
    it->second->fetched = now;
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (capacity_ == 0) return;
  if (order_.size() >= capacity_) {
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, std::move(hits), now});
  index_.emplace(key, order_.begin());
}

size_t NearbyCache::Size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

}  // namespace areas::lookups
