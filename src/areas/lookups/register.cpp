/*
 * Wires the lookup endpoints under the api group onto one UtilHandler shared by all routes. Every
 * route goes through the CallsOutside guard, and all routes except /resolve-url also go through
 * RequirePaidAPI before the handler.
 */
#include "areas/lookups/register.h"

#include "areas/common/bind.h"
#include "areas/lookups/util_handler.h"
#include "middleware/guards.h"

namespace areas::lookups {

void Register(http::Group& api, const Deps& deps) {
  auto h = std::make_shared<UtilHandler>(deps.db, deps.cfg, deps.now);
  const auto outside = http::CallsOutside();
  const auto paid = middleware::RequirePaidAPI();
  api.Get("/resolve-url", {outside, Bind(h, &UtilHandler::ResolveURL)});
  api.Get("/search-place", {outside, paid, Bind(h, &UtilHandler::SearchPlace)});
  api.Get("/search-accommodation", {outside, paid, Bind(h, &UtilHandler::SearchAccommodation)});
  api.Get("/search-nearby", {outside, paid, Bind(h, &UtilHandler::SearchNearby)});
  api.Post("/backfill-places", {outside, paid, Bind(h, &UtilHandler::BackfillPlaces)});
  api.Post("/distance-matrix", {outside, paid, Bind(h, &UtilHandler::DistanceMatrix)});
  api.Post("/transit-directions", {outside, paid, Bind(h, &UtilHandler::TransitDirections)});
}

}  // namespace areas::lookups
