// The itinerary's tables, trip_containers and trip_stops: every write to
// them goes through here (the day rules in trip_days.h, the itinerary and
// event endpoints, trip deletion). Each function takes the handle it is
// given, so callers run them inside their own transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// Inserts the containers; one that collides with an existing default
// container (a trip's shortlist, a day's unscheduled container) is skipped.
// Answers the rows inserted.
core::Result<std::int64_t> CreateContainers(const database::Handle& db, std::span<model::TripContainer> containers);

// Inserts the block (its ID and created_at filled in).
core::Result<void> CreateBlock(const database::Handle& db, model::TripContainer& block);

// Sets the given columns of the block and mirrors them into it. The
// block's stops belong to it, so they move with it to a new day.
core::Result<void> UpdateBlock(const database::Handle& db, model::TripContainer& block,
                               const model::Assignments& changes);

// Moves the block's stops into `dayContainerID` as plain stops (orders
// kept), then deletes the block.
core::Result<void> DeleteBlock(const database::Handle& db, std::string_view blockID, std::string_view dayContainerID);

// Deletes the containers with these ids (their stops must be gone or moved).
core::Result<void> DeleteContainers(const database::Handle& db, const std::vector<std::string>& ids);

// Inserts the stop (its ID and created_at filled in).
core::Result<void> CreateStop(const database::Handle& db, model::TripStop& stop);

// Sets the given columns of the stop and mirrors them into it.
core::Result<void> UpdateStop(const database::Handle& db, model::TripStop& stop, const model::Assignments& changes);

// Puts the stop into the container at `order`.
core::Result<void> MoveStop(const database::Handle& db, std::string_view stopID, std::string_view containerID,
                            std::int64_t order);

// Stores the leg that reaches the stop from the one before it
// (transit_from_prev), or clears it with nullopt.
core::Result<void> SetTransitLeg(const database::Handle& db, std::string_view stopID,
                                 const std::optional<boost::json::object>& leg);

// Fixes the travel mode of the leg into the trip's stop for later
// computations; nullopt leaves the choice to them. Answers the rows changed
// (0 when the trip has no such stop).
core::Result<std::int64_t> SetTransitModeOverride(const database::Handle& db, std::string_view tripID,
                                                  std::string_view stopID, const std::optional<std::string>& mode);

// Deletes the trip's stop with id `key`; when there is none, every stop of
// the trip at the place `key`. Answers the rows deleted.
core::Result<std::int64_t> DeleteStops(const database::Handle& db, std::string_view tripID, std::string_view key);

// Deletes every stop and container of the trip.
core::Result<void> DeleteItinerary(const database::Handle& db, std::string_view tripID);

}  // namespace service
