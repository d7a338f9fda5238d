// The itinerary as the API sees it: a stop is answered as a "trip place", a
// block as a "slot", the shortlist as day 0. Reads of the trip-place and
// slot endpoints, the transfer file and the event handlers;
// every write goes through service/itinerary.h and service/trip_days.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::itinerary {

// Day of a container: its day_number, 0 for the shortlist.
std::int64_t ContainerDay(const model::TripContainer& c);

// Whether a place (by its group) belongs to the trip's group: both set and equal.
bool InTripGroup(const model::Trip& trip, const std::optional<std::string>& placeGroupID);

// The stop with id `key` in the trip; when there is none, the trip's first
// stop (by order) of the place `key`. database::kNoRows when neither exists.
core::Result<model::TripStop> FindStop(const database::Handle& db, std::string_view tripID, std::string_view key);

// A container by id; database::kNoRows when missing.
core::Result<model::TripContainer> FindContainer(const database::Handle& db, std::string_view id);

struct StopWithContainer {
  model::TripStop stop;
  model::TripContainer container;
};

// The stop by id with its container; database::kNoRows when either is missing.
core::Result<StopWithContainer> LoadStop(const database::Handle& db, std::string_view stopID);

// The first stop (by order) of the place in the container; database::kNoRows when none.
core::Result<model::TripStop> FindStopInContainer(const database::Handle& db, std::string_view containerID,
                                                  std::string_view placeID);

struct PlacedStop {
  std::string stopID, containerID;
  std::int64_t day = 0;  // of its container
};

// Every stop of the trip at the place, with its container and that container's day.
core::Result<std::vector<PlacedStop>> StopsAtPlace(const database::Handle& db, std::string_view tripID,
                                                   std::string_view placeID);

// A stop as the transit computation sees it: where it is and how the leg
// into it should travel (nullopt: the computation chooses).
struct RoutedStop {
  std::string id, placeID;
  std::int64_t day = 0;
  double lat = 0, lng = 0;
  std::optional<std::string> modeOverride;
};

// The stops that legs join, in itinerary order across days: the trip's
// non-alternative stops outside the shortlist whose place has a position
// (not 0/0). Ties in order fall back to creation, then id.
core::Result<std::vector<RoutedStop>> RoutedStops(const database::Handle& db, std::string_view tripID);

// The trip's blocks by day, order, then creation.
core::Result<std::vector<model::TripContainer>> ListBlocks(const database::Handle& db, std::string_view tripID);

// A stop in the trip-place shape: the slot is its container when that is a
// block, the day its container's (0 for the shortlist, or an empty container).
model::TripPlace StopAsTripPlace(const model::TripStop& stop, const model::TripContainer& container);

// A stop in the trip-place shape plus `container_id` and `container_kind`.
boost::json::object StopJSON(const model::TripStop& stop, const model::TripContainer& container);

// Every stop of the trip, alternatives and shortlist included, in the
// trip-place shape, by the stop's order alone (ties by creation): the
// itinerary as the older slot-and-trip-place form holds it. A stop whose
// container is gone reads as day 0 without a slot.
core::Result<std::vector<model::TripPlace>> TripPlacesByOrder(const database::Handle& db, std::string_view tripID);

// A block in the slot shape (its container id as the slot id, day 0 when none).
boost::json::object BlockJSON(const model::TripContainer& block);

// Whether `accessPlaceID` may be a stop's arrival or departure point: not the
// stop's own place, a live transport place, of the trip's group. Fails with
// the HTTP error to answer.
core::Result<void> ValidateAccessPlace(const database::Handle& db, const model::Trip& trip,
                                       std::string_view stopPlaceID, std::string_view accessPlaceID);

// Appends the trip-place rows of a trip to `out` as a JSON array, from one
// joined query: shortlist first (as day 0), then by day, container order
// and stop order. Places marked deleted still show; deleted access points
// read as absent.
core::Result<void> AppendStopsJSON(const database::Handle& db, std::string_view tripID, std::string& out);

}  // namespace areas::itinerary
