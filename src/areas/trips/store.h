// The trips area's reads: the caller's trips, a page at a time; what a
// trip's timeline is made of; the group an import goes to by default.
// Trips and their members are written by service/trips.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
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

// A planned stop as the timeline shows it, with its place.
struct TimelineStop {
  std::string placeID, name, category;
  double lng = 0, lat = 0;
  std::int64_t day = 0;  // the shortlist's is 0
  std::int64_t order = 0;
  std::string personalNotes;
  std::optional<core::Time> visitedAt;
};

// The trip's stops that are not alternatives, shortlist first, then by day,
// container order and stop order. A place marked deleted still shows.
core::Result<std::vector<TimelineStop>> TimelineStops(const database::Handle& db, std::string_view tripID);

struct TimelinePhoto {
  std::string id;
  std::optional<std::string> placeID;
  std::string thumbnailKey;
  std::optional<core::Time> takenAt;
};

// The trip's photos by the time they were taken, those without one last.
core::Result<std::vector<TimelinePhoto>> TimelinePhotos(const database::Handle& db, std::string_view tripID);

// The group of the user's oldest membership; nullopt when he has none.
core::Result<std::optional<std::string>> FirstGroupOf(const database::Handle& db, std::string_view userID);

}  // namespace areas::trips
