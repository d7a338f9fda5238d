// The rules of events that reach into trips and places: matching events
// to a trip's stops by date and distance, and turning an event into an
// itinerary block with a stop at a new place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::events {

struct Match {
  model::Event event;
  double distance = 0;  // metres to the nearest stop place
  std::string nearestPlaceName;
  std::optional<std::int64_t> dayNumber;
  double score = 0;
};

// The radius asked for, in metres: 5000 when not above zero, at most 20000.
double ClampRadius(std::optional<double> meters);

// 0..10: full marks within a kilometre of a stop, falling linearly to 0 at
// the radius (every match scores 10 when the radius is a kilometre or less).
double MatchScore(double meters, double radius);

// The trip day on which the event starts, when that date lies within the trip.
std::optional<std::int64_t> EventDay(const model::Event& e, const model::Trip& trip);

// "Event: <name>", then "|M/D hh:mm start" with a start time and
// "|Source: <url>" with a source URL.
std::string FormatEventNote(const model::Event& e);

// Events during the trip within `radius` metres of one of its scheduled
// stop places, nearest first. Empty when the trip lacks dates or such stops.
core::Result<std::vector<Match>> MatchEvents(const database::Handle& db, const model::Trip& trip, double radius);

// The day an event goes to: its own start day when within the trip, else
// the asked day when the trip has it; else 400 with the day message.
core::Result<std::int64_t> ResolveAddToTripDay(const model::Event& e, const model::Trip& trip,
                                               std::optional<std::int64_t> asked);

struct Added {
  std::string placeID, blockID, stopID;
};

// A place made from the event, a block after the day's existing blocks and
// a stop there carrying the event note, each written by its owner (the
// places store, service/itinerary.h); run inside the caller's transaction.
core::Result<Added> AddEventToTrip(const database::Handle& tx, const model::Event& e, const model::Trip& trip,
                                   std::int64_t day);

}  // namespace areas::events
