// The events area's SQL: the events table is written only here; and the
// reads that match events to a trip's stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "geo/geo.h"
#include "model/model.h"

namespace areas::events {

struct EventFilter {
  std::optional<core::Time> startsAfter;  // only events starting later
  std::string category;                   // "" for any
};

struct EventPage {
  std::vector<model::Event> events;  // by start time
  std::int64_t total = 0;            // all that pass the filter
};

// A page of the events that pass the filter; `page` and `limit` without bounds.
core::Result<EventPage> ListEvents(const database::Handle& db, const EventFilter& filter, std::int64_t page,
                                   std::int64_t limit);

// The event collected from that page; database::kNoRows when none.
core::Result<model::Event> FindEventBySourceURL(const database::Handle& db, std::string_view sourceURL);

// The event by id; database::kNoRows when none.
core::Result<model::Event> LoadEvent(const database::Handle& db, std::string_view id);

// Inserts the event (its ID filled in).
core::Result<void> CreateEvent(const database::Handle& db, model::Event& e);

// Writes every column of the event; database::kNoRows when it is gone.
core::Result<void> SaveEvent(const database::Handle& db, model::Event& e);

// Deletes the event; the rows deleted.
core::Result<std::int64_t> DeleteEvent(const database::Handle& db, std::string_view id);

// Positioned events inside the box that overlap [from, to].
core::Result<std::vector<model::Event>> EventsInBox(const database::Handle& db, const geo::Box& box,
                                                    const core::Time& from, const core::Time& to);

struct StopPlace {
  std::string id, name;
  double lat = 0, lng = 0;
};

// The places of the trip's scheduled stops, once per stop: alternatives,
// deleted places and places without a position take no part.
core::Result<std::vector<StopPlace>> StopPlaces(const database::Handle& db, std::string_view tripID);

}  // namespace areas::events
