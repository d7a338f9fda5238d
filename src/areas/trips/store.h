// The trips area's reads: the caller's trips, a page at a time. Trips and their
// members are written by service/trips.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::trips {

struct TripPage {
  std::vector<model::Trip> trips;  // newest first
  std::int64_t total = 0;          // all the caller's trips (of the group, when given)
};

// The trips the user reaches (a membership row, or the trip's group among
// theirs), optionally of one group; `page` and `limit` without bounds.
core::Result<TripPage> CallerTripsPage(const database::Handle& db, const std::string& userID,
                                       const std::string& groupID, std::int64_t page, std::int64_t limit);

}  // namespace areas::trips
