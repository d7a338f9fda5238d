/*
 * Serves the shared events endpoints: request bodies become an EventInput, which is turned into
 * model::Event writes through the events store and answered with JSON. Create, and its upsert by
 * source URL, overwrites every field so that absent ones are cleared, while Update copies only the
 * fields the body gives. ListMatches and AddToTrip check trip access before loading the trip and
 * handing it to the matching or day-resolving code. AddToTrip writes its rows inside one database
 * transaction.
 */
#include "areas/events/event_handler.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "areas/common/fields.h"
#include "areas/events/service.h"
#include "areas/events/store.h"
#include "logging/logger.h"
#include "middleware/access.h"
#include "model/model.h"
#include "service/trips.h"

namespace areas::events {
namespace {

// Also passed to IDParam, and an unparseable id such as "nonsense" answers 404 in the tests, so a
// bad id reads the same as a missing event.
constexpr std::string_view kNotFound = "event not found";

// The body of create and update: each field absent (or null) or given.
struct EventInput {
  // An empty optional means the key was absent or null; Update relies on this to leave the stored
  // value alone.
  std::optional<std::string> name, description, venue, imageURL, category, sourceURL;
  std::optional<core::Time> start, end;
  std::optional<double> lat, lng;
};

core::Result<EventInput> readInput(const boost::json::object& body) {
  BodyFields f(body);
  EventInput in{.name = f.String("name", Text::Line),
                .description = f.String("description", Text::Note),
                .venue = f.String("venue", Text::Line),
                .imageURL = f.String("image_url", Text::URL),
                .category = f.String("category", Text::Line),
                .sourceURL = f.String("source_url", Text::URL)};
  // Both time keys share one parse path by writing through a pointer to their slot. A text that is
  // not RFC 3339, such as "tomorrow", fails with 400 at once, before the coordinates are read.
  for (auto [key, slot] : {std::pair{"start_time", &in.start}, std::pair{"end_time", &in.end}}) {
    if (auto text = f.String(key)) {
      auto t = core::ParseRfc3339(*text);
      if (!t) return core::HttpFail(400, "invalid request body");
      *slot = *t;
    }
  }
  // Each coordinate is read on its own; whether one alone may change the position is left to the
  // caller: overwrite needs both, Update takes either.
  in.lat = f.Latitude("lat");
  in.lng = f.Longitude("lng");
  // Check reports any error BodyFields gathered from the reads above. For example, "lat":"north"
  // answers 400 "invalid request body".
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  return in;
}

// Everything the body says, as a create or an upsert writes it: absent
// fields clear the stored ones, the position needs both coordinates.
void overwrite(model::Event& e, const EventInput& in) {
  e.Name = in.name.value_or("");
  e.Description = in.description.value_or("");
  e.Venue = in.venue.value_or("");
  e.ImageURL = in.imageURL.value_or("");
  e.Category = in.category.value_or("");
  // RawData and the other fields are reset on every overwrite, so an event collected again keeps
  // nothing from its earlier contents; SourceURL, the id and CreatedAt are not touched here.
  e.RawData = {};
  e.StartTime = in.start;
  e.EndTime = in.end;
  // Both coordinates are zeroed first, so lat 1 without lng leaves the position at 0,0 rather than
  // half set.
  e.Lat = e.Lng = 0;
  if (in.lat && in.lng) {
    e.Lat = *in.lat;
    e.Lng = *in.lng;
  }
}

// `upcoming`: the forms a boolean takes in a query; anything else is false.
bool queryBool(const http::Context& c, std::string_view key) {
  std::string v = c.Query(key);
  // For example, upcoming=yes is none of these forms, so no date filter applies.
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

std::optional<double> queryFloat(const http::Context& c, std::string_view key) {
  std::string text = c.Query(key);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must parse and be finite: "", "12abc", "inf" and "nan" all give nullopt.
  // from_chars also rejects leading spaces and a leading '+'.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

boost::json::object matchJSON(const Match& m) {
  // A match without a day is written as JSON null, not left out; the int64 cast truncates the
  // distance to whole metres.
  boost::json::value day = nullptr;
  if (m.dayNumber) day = *m.dayNumber;
  return {{"event", model::ToJSON(m.event)},
          {"distance_m", std::int64_t(m.distance)},
          {"nearest_place_name", m.nearestPlaceName},
          {"day_number", std::move(day)},
          {"score", m.score}};
}

}  // namespace

core::Result<void> EventHandler::List(http::Context& c) const {
  std::int64_t page = QueryInt(c, "page", 1), limit = QueryInt(c, "limit", 20);
  EventFilter filter{.category = c.Query("category")};
  // The cut-off is the injected clock; the tests show undated events drop out under this filter.
  if (queryBool(c, "upcoming")) filter.startsAfter = now();
  auto found = ListEvents(db_, filter, page, limit);
  if (!found) return core::HttpFail(500, "failed to list events", std::move(found.error()));
  return c.JSON(200, boost::json::object{{"data", model::ToJSONArray(found->events)},
                                         {"total", found->total},
                                         {"page", page},
                                         {"limit", limit}});
}

core::Result<void> EventHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  auto in = readInput(*body);
  if (!in) return std::unexpected(std::move(in.error()));
  // Only Create requires a name, and an empty string counts as missing.
  if (in->name.value_or("").empty()) return core::HttpFail(400, "name is required");
  std::string sourceURL = in->sourceURL.value_or("");

  // Without a source URL nothing is looked up, so each such POST makes a new event.
  if (!sourceURL.empty()) {
    // The same page collected again: the stored event takes the new contents.
    if (auto existing = FindEventBySourceURL(db_, sourceURL)) {
      overwrite(*existing, *in);
      if (auto r = SaveEvent(db_, *existing); !r) {
        return core::HttpFail(500, "failed to upsert event", std::move(r.error()));
      }
      // 200 marks the upsert of an existing event; a new event answers 201 below.
      return c.JSON(200, model::ToJSON(*existing));
    }
  }
  model::Event e;
  overwrite(e, *in);
  // overwrite leaves SourceURL alone, so it is set here for a new event; the upsert keeps the URL
  // it matched on.
  e.SourceURL = sourceURL;
  e.CreatedAt = now();
  if (auto r = CreateEvent(db_, e); !r) return core::HttpFail(500, "failed to create event", std::move(r.error()));
  return c.JSON(201, model::ToJSON(e));
}

core::Result<void> EventHandler::Update(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  // Any failure to load, not only a missing row, answers 404.
  auto e = LoadEvent(db_, *id);
  if (!e) return core::HttpFail(404, std::string(kNotFound));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  auto in = readInput(*body);
  if (!in) return std::unexpected(std::move(in.error()));
  // Each given field replaces its stored one and the others are kept, so {"category":"fair"}
  // changes only the category. source_url may change here too.
  for (auto [given, stored] : {std::pair{&in->name, &e->Name}, std::pair{&in->description, &e->Description},
                               std::pair{&in->venue, &e->Venue}, std::pair{&in->imageURL, &e->ImageURL},
                               std::pair{&in->category, &e->Category}, std::pair{&in->sourceURL, &e->SourceURL}}) {
    if (*given) *stored = **given;
  }
  // A null or absent time keeps the stored one, so this endpoint cannot clear a start or end time.
  if (in->start) e->StartTime = in->start;
  if (in->end) e->EndTime = in->end;
  // Unlike create, one coordinate alone may change: lat 5 on an event at 1,1 gives 5,1.
  if (in->lat) e->Lat = *in->lat;
  if (in->lng) e->Lng = *in->lng;
  if (auto r = SaveEvent(db_, *e); !r) {
    // kNoRows on save is reported as a missing event, for one removed between load and save.
    if (r.error().Is(database::kNoRows)) return core::HttpFail(404, std::string(kNotFound));
    return core::HttpFail(500, "failed to update event", std::move(r.error()));
  }
  return c.JSON(200, model::ToJSON(*e));
}

core::Result<void> EventHandler::Delete(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  auto n = DeleteEvent(db_, *id);
  if (!n) return core::HttpFail(500, "failed to delete event", std::move(n.error()));
  // Zero deleted rows answers 404, so a second DELETE of the same id reports "event not found".
  if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.NoContent(204);
}

core::Result<void> EventHandler::ListMatches(http::Context& c) const {
  std::string tripID = c.Query("trip_id");
  if (tripID.empty()) return core::HttpFail(400, "trip_id is required");
  // Read access is enough, so trip viewers may list matches; RequireTripAccess's error is returned
  // unchanged.
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/false); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::HttpOr(500, "failed to compute event matches", std::move(trip.error()));
  // An absent or unparseable radius is passed on as nullopt.
  auto matches = MatchEvents(db_, *trip, ClampRadius(queryFloat(c, "radius")));
  if (!matches) return core::HttpFail(500, "failed to compute event matches", std::move(matches.error()));
  boost::json::array data;
  for (const auto& m : *matches) data.push_back(matchJSON(m));
  // total is just the number of matches; this list is not paged.
  std::int64_t total = std::int64_t(data.size());
  return c.JSON(200, boost::json::object{{"data", std::move(data)}, {"total", total}});
}

core::Result<void> EventHandler::AddToTrip(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  std::string tripID = f.String("trip_id").value_or("");
  std::optional<std::int64_t> asked = f.Int("day_number");
  // A wrong type, such as "trip_id":5, fails here with 400 before trip_id's presence is checked.
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (tripID.empty()) return core::HttpFail(400, "trip_id is required");
  // Edit access is checked before the event is looked up, so a viewer gets 403 even when the event
  // id is unknown.
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/true); !r) return r;
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  auto event = LoadEvent(db_, *id);
  if (!event) return core::HttpFail(404, std::string(kNotFound));
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::HttpFail(404, "trip not found");
  // Resolution is left to ResolveAddToTripDay; in the tests the event's own day wins over the
  // asked one, and its error answers 400 when the day cannot be resolved.
  auto day = ResolveAddToTripDay(*event, *trip, asked);
  if (!day) return std::unexpected(std::move(day.error()));

  // The place, block and stop are written inside one transaction, so the three rows are written
  // together.
  auto added = db_.Transaction([&](database::Tx& tx) { return AddEventToTrip(tx, *event, *trip, *day); });
  if (!added) return core::HttpFail(500, "failed to add event to trip", std::move(added.error()));
  logging::Info("event added to trip", {{"event_id", event->ID},
                                        {"trip_id", trip->ID},
                                        {"place_id", added->placeID},
                                        {"slot_id", added->blockID},
                                        {"day_number", *day}});
  // slot_id is the new block's id and trip_place_id is the new stop's id.
  return c.JSON(200, boost::json::object{{"place_id", added->placeID},
                                         {"slot_id", added->blockID},
                                         {"trip_place_id", added->stopID},
                                         {"day_number", *day}});
}

}  // namespace areas::events
