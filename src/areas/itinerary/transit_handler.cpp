// The transit endpoints: the legs of a whole trip computed, and the mode of
// one leg fixed.
#include "areas/common/fields.h"
#include "areas/itinerary/handlers.h"
#include "areas/itinerary/transit.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/itinerary.h"

namespace areas::itinerary {
namespace {

namespace json = boost::json;

constexpr std::string_view kNoKey = "transit computation requires a Google Places API key (set it in backend settings)";

}  // namespace

// The checks run in order (user, then trip access, then key), so a refused request never reaches
// the Routes API.
core::Result<void> TransitHandler::ComputeTransit(http::Context& c) const {
  if (middleware::UserID(c).empty()) return core::HttpFail(401, "unauthorized");
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  std::string key = cfg_.GooglePlacesKey.Get();
  // An installation without a key: the client says so, no failure to log.
  if (key.empty()) return c.JSON(503, json::object{{"error", kNoKey}, {"code", "NOT_CONFIGURED"}});

  // Only failing to read the stops fails here, with 500; failed service calls just lower the
  // updated count.
  auto outcome = ComputeTripTransit(db_, tripID, service::RoutesAPIOf(cfg_), key);
  if (!outcome) return core::HttpFail(500, "failed to load trip places", std::move(outcome.error()));
  json::object answer{{"updated", outcome->updated}};
  // The note marks fewer than two positioned stops, in which case updated is 0.
  if (!outcome->enoughStops) answer["note"] = "not enough stops with coordinates";
  return c.JSON(200, answer);
}

core::Result<void> TransitHandler::ComputeSegmentTransit(http::Context& c) const {
  if (middleware::UserID(c).empty()) return core::HttpFail(401, "unauthorized");
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto body = c.JSONBody();
  // A body that does not parse as JSON answers 400 "invalid body".
  if (!body) return core::HttpFail(400, "invalid body");
  BodyFields f(*body);
  std::string stopID = f.String("trip_place_id").value_or("");
  std::string mode = f.String("mode").value_or("");
  // A field of the wrong type, such as a numeric trip_place_id, also answers "invalid body".
  if (auto r = f.Check("invalid body"); !r) return r;
  // Modes are matched exactly, so "Walk" is refused.
  if (stopID.empty() || !IsTransitMode(mode)) return core::HttpFail(400, "trip_place_id and a valid mode are required");

  constexpr std::string_view kNotInTrip = "stop not found in this trip";
  // A malformed id gets the same 404 as a stop of another trip, without a query.
  if (!IsID(stopID)) return core::HttpFail(404, std::string(kNotInTrip));
  std::optional<std::string> fixed;
  // "auto" is stored as no override, that is NULL.
  if (mode != "auto") fixed = mode;
  auto changed = service::SetTransitModeOverride(db_, tripID, stopID, fixed);
  if (!changed) return core::HttpFail(500, "failed to store transit mode", std::move(changed.error()));
  // Zero rows changed means the stop is not in this trip.
  if (*changed == 0) return core::HttpFail(404, std::string(kNotInTrip));
  return c.JSON(200, json::object{{"transit_mode_override", mode}});
}

}  // namespace areas::itinerary
