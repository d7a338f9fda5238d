// The trip-place endpoints: a trip's stops, listed, added, changed, removed
// and reordered.
#include <map>

#include "areas/common/fields.h"
#include "areas/itinerary/handlers.h"
#include "areas/itinerary/store.h"
#include "middleware/access.h"
#include "model/model.h"
#include "service/itinerary.h"
#include "service/trip_days.h"
#include "service/trips.h"

namespace areas::itinerary {
namespace {

namespace json = boost::json;

// 404 "place not found" unless the place is live and of the trip's group.
core::Result<void> requireTripPlace(const database::Handle& db, const model::Trip& trip, std::string_view placeID) {
  // A string that is not an id is treated like a missing row, so it gets the same 404 without a
  // query.
  auto place = IsID(placeID) ? model::FindByID<model::Place>(db, placeID)
                             : core::Fail(core::Error::Of(database::kNoRows, "place"));
  // Errors other than no rows pass through unchanged.
  if (!place && !place.error().Is(database::kNoRows)) return core::Fail(place.error());
  // A live place of another group is answered like a missing one.
  if (!place || !InTripGroup(trip, place->GroupID)) return core::HttpFail(404, "place not found");
  return {};
}

// The block `blockID` of the trip (404 "slot not found"), else the container of `day`.
core::Result<std::string> containerFor(const database::Handle& tx, std::string_view tripID, const std::string& blockID,
                                       std::int64_t day) {
  // With no block named, the container of the given day is used.
  if (blockID.empty()) return service::containerForDay(tx, tripID, day);
  auto block = service::blockContainer(tx, tripID, blockID);
  // An unknown block answers 404; other errors pass through.
  if (!block && block.error().Is(database::kNoRows)) return core::HttpFail(404, "slot not found");
  if (!block) return core::Fail(block.error());
  return block->ID;
}

// Both access points of a body must pass ValidateAccessPlace; "" counts as none.
core::Result<void> checkAccessPoints(const database::Handle& db, const model::Trip& trip, std::string_view placeID,
                                     std::initializer_list<const std::optional<std::string>*> ids) {
  // Absent points and "" are skipped, so "" can clear a column without validation. The first
  // failing point ends the check.
  for (const auto* id : ids) {
    if (!*id || (*id)->empty()) continue;
    if (auto r = ValidateAccessPlace(db, trip, placeID, **id); !r) return r;
  }
  return {};
}

// ---- bodies ----------------------------------------------------------------

struct AddPlaceBody {
  std::string placeID;
  // The defaults are day 1, order 0 and not a backup.
  std::int64_t day = 1;
  std::int64_t order = 0;
  std::string notes;
  std::string blockID;
  bool isBackup = false;
  // Kept optional so that an absent field and "" can be told apart later.
  std::optional<std::string> arrivalID, departureID;
};

core::Result<AddPlaceBody> parseAddPlace(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  AddPlaceBody b;
  b.placeID = f.String("place_id").value_or("");
  // A missing day_number puts the stop on day 1.
  b.day = f.Int("day_number").value_or(1);
  b.order = f.Int("order").value_or(0);
  b.notes = f.String("personal_notes", Text::Note).value_or("");
  b.blockID = f.String("slot_id").value_or("");
  b.isBackup = f.Bool("is_backup").value_or(false);
  b.arrivalID = f.String("arrival_place_id");
  b.departureID = f.String("departure_place_id");
  // Check reports any type error from the reads above, so every field is read before the body is
  // refused.
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  return b;
}

struct UpdatePlaceBody {
  // Every field is optional, and an absent one leaves its column unchanged.
  std::optional<std::int64_t> day, order;
  std::optional<std::string> notes, blockID, arrivalID, departureID;
  std::optional<bool> isBackup;
  bool hasVisitedAt = false;  // the key is present: null clears
  // When hasVisitedAt is set and this is empty, visited_at is cleared.
  std::optional<core::Time> visitedAt;
};

core::Result<UpdatePlaceBody> parseUpdatePlace(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  UpdatePlaceBody b;
  b.day = f.Int("day_number");
  b.order = f.Int("order");
  b.notes = f.String("personal_notes", Text::Note);
  b.blockID = f.String("slot_id");
  b.isBackup = f.Bool("is_backup");
  b.arrivalID = f.String("arrival_place_id");
  b.departureID = f.String("departure_place_id");
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  // visited_at: present means set, null clears; any other value is refused.
  if (const auto* v = f.Raw("visited_at")) {
    b.hasVisitedAt = true;
    if (v->is_string()) {
      auto t = core::ParseRfc3339(v->get_string());
      // A string that is not RFC 3339 is refused.
      if (!t) return core::HttpFail(400, "invalid request body");
      b.visitedAt = *t;
    } else if (!v->is_null()) {
      return core::HttpFail(400, "invalid request body");
    }
  }
  return b;
}

struct ReorderItem {
  std::string placeID;
  std::int64_t day = 0;
  std::int64_t order = 0;
};

// A missing or null items field, like an empty array, ends in "items is required".
core::Result<std::vector<ReorderItem>> parseReorder(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  std::vector<ReorderItem> items;
  const auto* list = body->if_contains("items");
  if (list && !list->is_null()) {
    if (!list->is_array()) return core::HttpFail(400, "invalid request body");
    for (const auto& v : list->get_array()) {
      if (!v.is_object()) return core::HttpFail(400, "invalid request body");
      BodyFields f(v.get_object());
      // Missing fields default to "", day 0 and order 0; applyReorderItem later skips an empty
      // place id.
      items.push_back({f.String("place_id").value_or(""), f.Int("day_number").value_or(0), f.Int("order").value_or(0)});
      // Validity is checked after each element is read, so one bad element refuses the whole body.
      if (!f.Valid()) return core::HttpFail(400, "invalid request body");
    }
  }
  if (items.empty()) return core::HttpFail(400, "items is required");
  return items;
}

// ---- the changes of UpdatePlace ------------------------------------------

// Column changes other than a move (step 2); access points are checked here.
core::Result<model::Assignments> placeChanges(const database::Handle& db, std::string_view tripID,
                                              const model::TripStop& stop, const UpdatePlaceBody& b) {
  // Collects the column assignments; a move is added later, inside the transaction.
  model::Assignments changes;
  if (b.order) changes.emplace_back("order", *b.order);
  if (b.notes) changes.emplace_back("personal_notes", *b.notes);
  // A cleared visited_at writes NULL.
  if (b.hasVisitedAt) changes.emplace_back("visited_at", b.visitedAt);
  // is_backup is stored in the is_alternative column.
  if (b.isBackup) changes.emplace_back("is_alternative", *b.isBackup);
  // The trip is loaded only when a non-empty access point needs checking.
  bool anyAccess = (b.arrivalID && !b.arrivalID->empty()) || (b.departureID && !b.departureID->empty());
  if (anyAccess) {
    auto trip = service::LoadTrip(db, tripID);
    if (!trip) return core::Fail(trip.error());
    if (auto r = checkAccessPoints(db, *trip, stop.PlaceID, {&b.arrivalID, &b.departureID}); !r) {
      return core::Fail(r.error());
    }
  }
  for (const auto& [column, id] : {std::pair{"arrival_place_id", &b.arrivalID}, {"departure_place_id", &b.departureID}}) {
    if (!*id) continue;
    // "" clears the column to NULL, while an absent field adds nothing.
    changes.emplace_back(column, (*id)->empty() ? database::Value(nullptr) : database::Value(**id));
  }
  return changes;
}

// Where the stop goes (step 3): nullopt when it stays.
core::Result<std::optional<std::string>> moveTarget(const database::Handle& tx, std::string_view tripID,
                                                    const model::TripContainer& current, const UpdatePlaceBody& b) {
  core::Result<std::string> target;
  // A slot_id, even an empty one, always picks a container, using the given day or else the
  // current container's day.
  if (b.blockID) {
    // A named block, or leaving the block for the day's own container.
    target = containerFor(tx, tripID, *b.blockID, b.day.value_or(ContainerDay(current)));
  } else if (b.day && *b.day != ContainerDay(current)) {
    target = service::containerForDay(tx, tripID, *b.day);
  } else {
    return std::nullopt;  // the same day keeps a stop in its block
  }
  if (!target) return core::Fail(target.error());
  return std::optional<std::string>(std::move(*target));
}

// Moves every stop of the item's place to the item's day and order.
core::Result<void> applyReorderItem(const database::Handle& tx, std::string_view tripID, const ReorderItem& item,
                                    std::map<std::int64_t, std::string>& dayContainers) {
  // Place ids that are not ids are skipped rather than refused.
  if (!IsID(item.placeID)) return {};
  // Every stop of the place in this trip moves, so one item may move several stops.
  auto stops = StopsAtPlace(tx, tripID, item.placeID);
  if (!stops) return core::Fail(stops.error());
  for (const auto& s : *stops) {
    std::string containerID = s.containerID;
    // Only a change of day swaps the container; a stop that stays on its day keeps its container,
    // block included.
    if (s.day != item.day) {
      // Caches one container per day across all items, so each day is resolved once per request.
      auto it = dayContainers.find(item.day);
      if (it == dayContainers.end()) {
        auto target = service::containerForDay(tx, tripID, item.day);
        if (!target) return core::Fail(target.error());
        it = dayContainers.emplace(item.day, std::move(*target)).first;
      }
      containerID = it->second;
    }
    // Each stop takes the item's order, and any failure ends the transaction.
    if (auto r = service::MoveStop(tx, s.stopID, containerID, item.order); !r) return r;
  }
  return {};
}

}  // namespace

core::Result<void> TripPlaceHandler::ListPlaces(http::Context& c) const {
  std::string tripID = c.Param("id");
  // Read access is enough to list the stops.
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, false); !r) return r;
  // The reply is built as raw text: AppendStopsJSON writes the list after this prefix and the
  // closing brace ends the object.
  std::string body = R"({"data":)";
  if (auto r = AppendStopsJSON(db_, tripID, body); !r) {
    return core::HttpFail(500, "failed to list trip places", std::move(r.error()));
  }
  body += '}';
  return c.RawJSON(200, std::move(body));
}

core::Result<void> TripPlaceHandler::AddPlace(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Fail(trip.error());
  auto body = parseAddPlace(c);
  if (!body) return core::Fail(body.error());
  // Negative days are refused, while day 0 is accepted.
  if (body->day < 0) return core::HttpFail(400, "day_number cannot be negative");
  if (body->placeID.empty()) return core::HttpFail(400, "place_id is required");
  // The place and access-point checks run before the transaction, so a refused request writes
  // nothing.
  if (auto r = requireTripPlace(db_, *trip, body->placeID); !r) return r;
  if (auto r = checkAccessPoints(db_, *trip, body->placeID, {&body->arrivalID, &body->departureID}); !r) return r;

  // Resolving the container and inserting the stop share one transaction, so whatever containerFor
  // writes is undone if the insert fails.
  auto added = db_.Transaction([&](database::Tx& tx) -> core::Result<StopWithContainer> {
    auto containerID = containerFor(tx, tripID, body->blockID, body->day);
    if (!containerID) return core::Fail(containerID.error());
    model::TripStop stop;
    stop.TripID = tripID;
    stop.ContainerID = *containerID;
    stop.PlaceID = body->placeID;
    stop.Order = body->order;
    stop.IsAlternative = body->isBackup;
    stop.PersonalNotes = body->notes;
    // Empty access points are stored as absent.
    if (body->arrivalID && !body->arrivalID->empty()) stop.ArrivalPlaceID = body->arrivalID;
    if (body->departureID && !body->departureID->empty()) stop.DeparturePlaceID = body->departureID;
    if (auto r = service::CreateStop(tx, stop); !r) return core::Fail(r.error());
    // The stop is reloaded with its container for the 201 reply.
    return LoadStop(tx, stop.ID);
  });
  if (!added) return core::HttpOr(409, "place already in trip or failed to add", std::move(added.error()));
  return c.JSON(201, StopJSON(added->stop, added->container));
}

core::Result<void> TripPlaceHandler::ReorderPlaces(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto items = parseReorder(c);
  if (!items) return core::Fail(items.error());

  // All items are applied in one transaction, so any failure undoes every move.
  auto done = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    std::map<std::int64_t, std::string> dayContainers;
    for (const auto& item : *items) {
      if (auto r = applyReorderItem(tx, tripID, item, dayContainers); !r) return r;
    }
    return {};
  });
  if (!done) return core::HttpOr(500, "failed to reorder places", std::move(done.error()));
  return c.JSON(200, json::object{{"message", "reordered"}});
}

core::Result<void> TripPlaceHandler::UpdatePlace(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  // The stop must belong to this trip; otherwise the answer is 404.
  auto stop = FindStop(db_, tripID, c.Param("stopId"));
  if (!stop) {
    if (stop.error().Is(database::kNoRows)) return core::HttpFail(404, "trip place not found");
    return core::Fail(stop.error());
  }
  auto body = parseUpdatePlace(c);
  if (!body) return core::Fail(body.error());
  // The column changes and the access-point checks are settled before the transaction starts.
  auto changes = placeChanges(db_, tripID, *stop, *body);
  if (!changes) return core::Fail(changes.error());

  auto updated = db_.Transaction([&](database::Tx& tx) -> core::Result<StopWithContainer> {
    // The current container is read inside the transaction, so the move is decided on what it
    // holds there.
    auto current = FindContainer(tx, stop->ContainerID);
    if (!current) return core::Fail(current.error());
    auto target = moveTarget(tx, tripID, *current, *body);
    if (!target) return core::Fail(target.error());
    // A target equal to the current container adds no move.
    if (*target && **target != current->ID) {
      changes->emplace_back("container_id", **target);
      // A moved stop without an explicit order goes to the target container's next order.
      if (!body->order) {
        auto next = service::nextOrderIn(tx, **target);
        if (!next) return core::Fail(next.error());
        changes->emplace_back("order", *next);
      }
    }
    // With nothing to change, the stop is still reloaded and returned.
    if (!changes->empty()) {
      if (auto r = service::UpdateStop(tx, *stop, *changes); !r) return core::Fail(r.error());
    }
    return LoadStop(tx, stop->ID);
  });
  if (!updated) return core::HttpOr(500, "failed to update trip place", std::move(updated.error()));
  return c.JSON(200, StopJSON(updated->stop, updated->container));
}

core::Result<void> TripPlaceHandler::DeletePlace(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  // A malformed key answers 404 "trip place not found".
  auto key = IDParam(c, "stopId", "trip place not found");
  if (!key) return core::Fail(key.error());
  // The key as a stop id; failing that, as a place id: every stop of it goes.
  auto removed = service::DeleteStops(db_, tripID, *key);
  if (!removed) return core::HttpFail(500, "failed to remove trip place", std::move(removed.error()));
  // When nothing was removed under either reading of the key, the answer is 404.
  if (*removed == 0) return core::HttpFail(404, "trip place not found");
  return c.NoContent(204);
}

}  // namespace areas::itinerary
