// A trip's timeline: each day with its planned places, the photos taken at
// them or elsewhere that day, the day's date, and the route as a map line.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "areas/trips/store.h"
#include "areas/trips/trip_handler.h"
#include "logging/logger.h"
#include "middleware/access.h"
#include "model/model.h"
#include "service/photos.h"
#include "service/trip_days.h"
#include "service/trips.h"

namespace areas::trips {
namespace {

namespace json = boost::json;

json::value timeOrNull(const std::optional<core::Time>& t) {
  if (!t) return nullptr;
  return json::value(core::FormatRfc3339(*t));
}

json::value listOrNull(json::array items) {
  if (items.empty()) return nullptr;
  return json::value(std::move(items));
}

// Day n's calendar date, YYYY-MM-DD (day 0 is the day before the start).
std::string dateOfDay(const core::Time& start, std::int64_t day) {
  core::Time midnight = model::midnightUTC(start);
  midnight.instant += std::chrono::days(day - 1);
  return core::FormatRfc3339(midnight).substr(0, 10);
}

json::object photoEntry(const TimelinePhoto& p, const std::string& secret) {
  return {{"id", p.id},
          {"thumbnail_url", p.thumbnailKey.empty() ? std::string() : service::SignedPhotoURL(secret, p.id, "thumb")},
          {"taken_at", timeOrNull(p.takenAt)}};
}

struct Day {
  json::array places, photos;
};

json::object timeline(const model::Trip& trip, const std::vector<TimelineStop>& stops,
                      const std::vector<TimelinePhoto>& photos, const std::string& secret) {
  std::unordered_set<std::string_view> planned;
  for (const auto& s : stops) planned.insert(s.placeID);

  // A photo at a planned place shows with every stop of it; any other shows
  // on the day it was taken, when that is one of the trip's days.
  std::map<std::int64_t, Day> days;
  std::unordered_map<std::string_view, json::array> atPlace;
  std::optional<std::int64_t> lastDay;
  if (trip.StartDate && trip.EndDate) lastDay = service::tripDayOf(*trip.StartDate, *trip.EndDate);
  for (const auto& p : photos) {
    if (p.placeID && planned.contains(*p.placeID)) {
      atPlace[*p.placeID].push_back(photoEntry(p, secret));
    } else if (trip.StartDate && p.takenAt) {
      std::int64_t d = service::tripDayOf(*trip.StartDate, *p.takenAt);
      if (d >= 1 && (!lastDay || d <= *lastDay)) days[d].photos.push_back(photoEntry(p, secret));
    }
  }

  json::array route;
  for (const auto& s : stops) {
    auto photosHere = atPlace.find(s.placeID);
    days[s.day].places.push_back(json::object{
        {"place", json::object{{"id", s.placeID}, {"name", s.name}, {"lng", s.lng}, {"lat", s.lat}, {"category", s.category}}},
        {"order", s.order},
        {"personal_notes", s.personalNotes},
        {"visited_at", timeOrNull(s.visitedAt)},
        {"photos", photosHere == atPlace.end() ? json::value(nullptr) : json::value(photosHere->second)}});
    route.push_back(json::array{s.lng, s.lat});
  }

  json::array dayList;
  for (auto& [n, d] : days) {
    json::object entry{{"day_number", n}, {"places", listOrNull(std::move(d.places))}, {"photos", listOrNull(std::move(d.photos))}};
    if (trip.StartDate) entry["date"] = dateOfDay(*trip.StartDate, n);
    dayList.push_back(std::move(entry));
  }
  json::value line = nullptr;
  if (stops.size() >= 2) line = json::object{{"type", "LineString"}, {"coordinates", std::move(route)}};
  return {{"trip", model::ToJSON(trip)}, {"days", std::move(dayList)}, {"route", std::move(line)}};
}

}  // namespace

core::Result<void> TripHandler::Timeline(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/false); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Fail(trip.error());
  // A list that cannot be read leaves its part of the timeline empty.
  std::vector<TimelineStop> stops;
  if (auto read = TimelineStops(db_, tripID)) {
    stops = std::move(*read);
  } else {
    logging::Error("failed to read the stops of a trip timeline", {{"error", read.error()}});
  }
  std::vector<TimelinePhoto> photos;
  if (auto read = TimelinePhotos(db_, tripID)) {
    photos = std::move(*read);
  } else {
    logging::Error("failed to read the photos of a trip timeline", {{"error", read.error()}});
  }
  return c.JSON(200, timeline(*trip, stops, photos, cfg_.MediaURLSecret));
}

}  // namespace areas::trips
