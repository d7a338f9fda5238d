/*
 * Matches events to a trip's stops and adds an event to a trip. MatchEvents loads the trip's stop
 * places and builds one bounding box around them, padded by the radius. It fetches the events in
 * that box that overlap the trip's dates, then keeps each event whose nearest stop is within the
 * radius, scoring it and finding its day through EventDay. ResolveAddToTripDay picks the day for
 * an added event. AddEventToTrip then writes a place, a block and a stop, in that order: the block
 * needs the day's existing blocks and the stop needs both new IDs.
 */
#include "areas/events/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "areas/events/store.h"
#include "geo/geo.h"
#include "service/itinerary.h"
#include "service/places.h"
#include "service/trip_days.h"

namespace areas::events {
namespace {

// Radii are in metres, and kFullMarks is the distance from a stop within which a match scores the
// full 10.
constexpr double kDefaultRadius = 5000, kMaxRadius = 20000, kFullMarks = 1000;
// The tests expect this text word for word in the 400 answer.
constexpr std::string_view kDayRequired = "day_number is required when the event's start date falls outside the trip's dates";

// Gives hh:mm in the time's own offset, taken as the time since its local midnight. An absent time
// gives "", which is what a block gets for an event without start or end.
std::string clock(const std::optional<core::Time>& t) {
  if (!t) return "";
  auto hm = std::chrono::hh_mm_ss(t->Local() - std::chrono::floor<std::chrono::days>(t->Local()));
  return fmt::format("{:02}:{:02}", hm.hours().count(), hm.minutes().count());
}

}  // namespace

double ClampRadius(std::optional<double> meters) {
  double r = meters.value_or(kDefaultRadius);
  // Zero and negatives fall back to the default rather than to a minimum, so -5 gives 5000. There
  // is no other lower bound: 800 stays 800.
  if (r <= 0) return kDefaultRadius;
  return std::min(r, kMaxRadius);
}

double MatchScore(double meters, double radius) {
  // This guard also keeps the divisor below positive. Example with radius 5000: 3000 m gives 10 ×
  // (5000 − 3000) / (5000 − 1000) = 5.
  if (radius <= kFullMarks || meters <= kFullMarks) return 10;
  if (meters >= radius) return 0;
  return 10 * (radius - meters) / (radius - kFullMarks);
}

std::optional<std::int64_t> EventDay(const model::Event& e, const model::Trip& trip) {
  if (!e.StartTime || !trip.StartDate || !trip.EndDate) return std::nullopt;
  // Whole calendar dates are compared as midnight UTC, so the time of day plays no part. The tests
  // show that the event's own offset decides its date. Both trip ends are inclusive.
  auto day = model::midnightUTC(*e.StartTime).instant;
  if (day < model::midnightUTC(*trip.StartDate).instant || day > model::midnightUTC(*trip.EndDate).instant) {
    return std::nullopt;
  }
  return service::tripDayOf(*trip.StartDate, *e.StartTime);
}

std::string FormatEventNote(const model::Event& e) {
  std::string note = "Event: " + e.Name;
  if (e.StartTime) {
    auto date = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(e.StartTime->Local()));
    // The month and day are unpadded, for example 7/15, and come from the local date.
    note += fmt::format("|{}/{} {} start", unsigned(date.month()), unsigned(date.day()), clock(e.StartTime));
  }
  if (!e.SourceURL.empty()) note += "|Source: " + e.SourceURL;
  return note;
}

core::Result<std::vector<Match>> MatchEvents(const database::Handle& db, const model::Trip& trip, double radius) {
  std::vector<Match> out;
  if (!trip.StartDate || !trip.EndDate) return out;
  auto stops = StopPlaces(db, trip.ID);
  if (!stops) return core::Wrapped("load trip places for event matches", std::move(stops.error()));
  // With no usable stops the result is empty, and the events table is not queried.
  if (stops->empty()) return out;

  // One box that covers every stop narrows the events in the database.
  geo::Box box{.minLat = 90, .maxLat = -90, .minLng = 180, .maxLng = -180};
  for (const auto& s : *stops) {
    geo::Box b = geo::BBox(s.lat, s.lng, radius);
    box = {std::min(box.minLat, b.minLat), std::max(box.maxLat, b.maxLat), std::min(box.minLng, b.minLng),
           std::max(box.maxLng, b.maxLng)};
  }
  // The box is only coarse: its corners reach farther than the radius, so each event's true
  // distance is checked below.
  auto events = EventsInBox(db, box, *trip.StartDate, *trip.EndDate);
  if (!events) return core::Wrapped("compute event matches", std::move(events.error()));

  for (auto& e : *events) {
    double best = std::numeric_limits<double>::infinity();
    const StopPlace* nearest = nullptr;
    // Each event is checked against every stop, so the cost grows with events times stops.
    for (const auto& s : *stops) {
      double d = geo::HaversineMeters(e.Lat, e.Lng, s.lat, s.lng);
      if (d < best) {
        best = d;
        nearest = &s;
      }
    }
    if (!nearest || best > radius) continue;
    // EventDay and MatchScore read the event before it is moved into the match.
    Match m{.distance = best, .nearestPlaceName = nearest->name, .dayNumber = EventDay(e, trip),
            .score = MatchScore(best, radius)};
    m.event = std::move(e);
    out.push_back(std::move(m));
  }
  // std::sort is not stable, so events at equal distances come out in no fixed order.
  std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) { return a.distance < b.distance; });
  return out;
}

core::Result<std::int64_t> ResolveAddToTripDay(const model::Event& e, const model::Trip& trip,
                                               std::optional<std::int64_t> asked) {
  // The event's own start day wins over any asked day.
  if (auto day = EventDay(e, trip)) return *day;
  // An asked day must lie in 1..DayCount().
  if (asked && *asked > 0 && trip.DayCount() >= *asked) return *asked;
  return core::HttpFail(400, std::string(kDayRequired));
}

core::Result<Added> AddEventToTrip(const database::Handle& tx, const model::Event& e, const model::Trip& trip,
                                   std::int64_t day) {
  model::Place place;
  // The venue names the place, with the event name as the fallback when the venue is empty.
  place.Name = e.Venue.empty() ? e.Name : e.Venue;
  place.Category = "attraction";
  place.Source = "event";
  place.Metadata = {{"event_id", e.ID}, {"event_name", e.Name}, {"source_url", e.SourceURL}};
  // A position of exactly 0,0 counts as none and is not copied, matching the store's queries.
  if (e.Lat != 0 || e.Lng != 0) {
    place.Lat = e.Lat;
    place.Lng = e.Lng;
  }
  if (auto r = service::CreatePlace(tx, place); !r) return std::unexpected(std::move(r.error()));

  // The result becomes the new block's Order, placing it after the day's existing blocks.
  auto blocks = service::BlocksOnDay(tx, trip.ID, day);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  model::TripContainer block{.TripID = trip.ID,
                             .Kind = "block",
                             .DayNumber = day,
                             .SlotType = "free",
                             .StartTime = clock(e.StartTime),
                             .EndTime = clock(e.EndTime),
                             .Order = *blocks};
  if (auto r = service::CreateBlock(tx, block); !r) return std::unexpected(std::move(r.error()));

  // The stop uses place.ID and block.ID as they stand after the two create calls above.
  model::TripStop stop{.TripID = trip.ID,
                       .ContainerID = block.ID,
                       .PlaceID = place.ID,
                       .Order = 0,
                       .IsAlternative = false,
                       .PersonalNotes = FormatEventNote(e)};
  if (auto r = service::CreateStop(tx, stop); !r) return std::unexpected(std::move(r.error()));
  return Added{place.ID, block.ID, stop.ID};
}

}  // namespace areas::events
