// Lookups that help members find and save places without typing
// coordinates. Each one calls an outside service under the outbound rule,
// so its route runs in the server's outside lane.
#pragma once

#include <atomic>
#include <memory>

#include "areas/lookups/nearby_cache.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::lookups {

class UtilHandler {
 public:
  UtilHandler(database::Db db, const config::Config& cfg, core::Clock now = core::SystemNow)
      : db_(std::move(db)), cfg_(cfg), now_(std::move(now)) {}

  core::Result<void> ResolveURL(http::Context& c) const;           // GET  /api/resolve-url (resolve_url.cpp)
  core::Result<void> SearchPlace(http::Context& c) const;          // GET  /api/search-place (place_search.cpp)
  core::Result<void> SearchAccommodation(http::Context& c) const;  // GET  /api/search-accommodation (place_search.cpp)
  core::Result<void> SearchNearby(http::Context& c) const;         // GET  /api/search-nearby (place_search.cpp)
  core::Result<void> BackfillPlaces(http::Context& c) const;       // POST /api/backfill-places (backfill.cpp)
  core::Result<void> DistanceMatrix(http::Context& c) const;       // POST /api/distance-matrix (route_lookups.cpp)
  core::Result<void> TransitDirections(http::Context& c) const;    // POST /api/transit-directions (route_lookups.cpp)

 private:
  database::Db db_;
  const config::Config& cfg_;
  core::Clock now_;
  // Shared by every request to this handler, which Register makes once.
  std::shared_ptr<NearbyCache> nearby_ = std::make_shared<NearbyCache>();
  std::shared_ptr<std::atomic<bool>> backfilling_ = std::make_shared<std::atomic<bool>>(false);  // one run at a time
};

}  // namespace areas::lookups
