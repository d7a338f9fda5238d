// The day rules of a trip's itinerary, shared by the trip, itinerary and
// event endpoints, the timeline and the transfer file: which container
// stands for a day, finding a block, appending at the end of a container,
// which day a moment falls on, the default containers a trip's days get,
// and what a shortened trip does with the days it loses. Every function
// takes the handle it is given, so callers run them inside their own
// transactions; writes go through service/itinerary.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// 400 "day is outside the trip's dates": made once, returned unchanged.
const core::Error& DayOutsideTrip();

// The shortlist for day 0, else the unscheduled container of that day.
core::Result<std::string> containerForDay(const database::Handle& db, std::string_view tripID, std::int64_t day);

// A block of the trip; database::kNoRows when there is none (or an id is malformed).
core::Result<model::TripContainer> blockContainer(const database::Handle& db, std::string_view tripID,
                                                  std::string_view id);

// The `order` that appends a stop at the end of the container: one more
// than its highest order (0 when empty), so a stop appended after a
// deletion never ties with one already there.
core::Result<std::int64_t> nextOrderIn(const database::Handle& db, std::string_view containerID);

// Day number of moment t in a trip starting at `start`: the start date is
// day 1, the day before day 0 (calendar dates in each time's own offset).
std::int64_t tripDayOf(const core::Time& start, const core::Time& t);

// The number of blocks on that day of the trip.
core::Result<std::int64_t> BlocksOnDay(const database::Handle& db, std::string_view tripID, std::int64_t day);

// Gives the trip its shortlist (order 0) and one "unscheduled" container
// (order -1) for each day 1..dayCount that lacks one, in one insert that
// skips rows colliding with an existing default container. Never removes
// containers. Run wherever a trip is created or its dates change.
core::Result<void> EnsureTripDays(const database::Handle& db, std::string_view tripID, std::int64_t dayCount);

struct StrandedStop {
  std::string ID;
  std::string PlaceID;
  std::string PlaceName;
  std::int64_t DayNumber = 0;
};

struct PlansBeyond {
  std::vector<StrandedStop> stops;
  std::int64_t blocks = 0;
};

// Stops in containers after `day` (alternatives included) and the number of blocks there.
core::Result<PlansBeyond> plansBeyondDay(const database::Handle& db, std::string_view tripID, std::int64_t day);

// Moves the stops of the days after `day` to the end of the shortlist (in
// day, container, stop order) and deletes those days' containers.
core::Result<void> clearDaysBeyond(const database::Handle& db, std::string_view tripID, std::int64_t day);

}  // namespace service
