// Day arithmetic and container operations shared by the trip, itinerary and
// later the timeline and transfer handlers. Every function takes the handle
// it is given, so callers run them inside their own transactions.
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
core::Result<model::TripContainer> FindBlock(const database::Handle& db, std::string_view tripID, std::string_view id);

// Puts the stop into the container at `order`.
core::Result<void> MoveStop(const database::Handle& db, std::string_view stopID, std::string_view containerID,
                            std::int64_t order);

// The `order` that appends a stop at the end of the container: one more
// than its highest order (0 when empty), so a stop appended after a
// deletion never ties with one already there.
core::Result<std::int64_t> nextOrderIn(const database::Handle& db, std::string_view containerID);

// Day number of moment t in a trip starting at `start`: the start date is
// day 1, the day before day 0 (calendar dates in each time's own offset).
std::int64_t tripDayOf(const core::Time& start, const core::Time& t);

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
