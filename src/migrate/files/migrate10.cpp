// The older itinerary kept places per day in trip_places, optionally inside
// timed trip_slots; the current one keeps stops inside containers. Slots
// become "block" containers and trip places become stops, each keeping its
// id, so what was moved is recognised at the next run. Old rows stay.
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "core/time.h"
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"

namespace migrate::files {
namespace {

// One trip_places row as this migration reads it. slotID is empty when slot_id is NULL.
struct TripPlace {
  std::string id;
  std::string tripID;
  std::optional<std::string> slotID;
  std::int64_t dayNumber = 0;
  std::int64_t order = 0;
};

// Only rows whose id is not yet in trip_stops are read, so a later run moves just what is left.
// The rows come sorted by trip, day and order, and that sets the order in which move() meets
// containers and places.
core::Result<std::vector<TripPlace>> unmovedTripPlaces(const database::Handle& tx) {
  auto rows = tx.Query(
      "SELECT id, trip_id, slot_id, day_number, \"order\" FROM trip_places "
      "WHERE id NOT IN (SELECT id FROM trip_stops) ORDER BY trip_id, day_number, \"order\"");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<TripPlace> out;
  for (database::Row row : *rows) {
    TripPlace tp;
    std::optional<std::int64_t> order;
    if (auto r = row.Scan(tp.id, tp.tripID, tp.slotID, tp.dayNumber, order); !r) return std::unexpected(r.error());
    // A NULL order becomes 0, so such a place sorts before any place with a positive order.
    tp.order = order.value_or(0);
    out.push_back(std::move(tp));
  }
  return out;
}

// Every slot id in the table, whether or not an unmoved place uses it; move() turns each one into
// a block container.
core::Result<std::vector<std::string>> slotIDs(const database::Handle& tx) {
  auto rows = tx.Query("SELECT id FROM trip_slots");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> out;
  for (database::Row row : *rows) {
    auto id = row.Get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(std::move(*id));
  }
  return out;
}

// The default container of a trip's day, found or made: day 0 is the
// trip's shortlist, any other day its unscheduled container.
class DefaultContainers {
 public:
  explicit DefaultContainers(const database::Handle& tx) : tx_(tx) {}

  // Results are cached per (trip, day) for this run. Day 0 looks up the trip's shortlist by trip
  // alone and makes one with no day and order 0. Any other day, say 3, looks for an unscheduled
  // container with day_number 3 and makes one with order -1. A failed lookup is not cached, so a
  // later call tries again.
  core::Result<std::string> get(const std::string& tripID, std::int64_t day) {
    auto key = std::make_pair(tripID, day);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
    auto id = day == 0 ? findOrMake(tripID, "shortlist", std::nullopt, 0) : findOrMake(tripID, "unscheduled", day, -1);
    if (id) known_.emplace(key, *id);
    return id;
  }

 private:
  core::Result<std::string> findOrMake(const std::string& tripID, const char* kind, std::optional<std::int64_t> day,
                                       std::int64_t order) {
    auto row =
        day ? tx_.QueryOne(
                  "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = ? AND day_number = ? "
                  "LIMIT 1",
                  tripID, kind, *day)
            : tx_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? AND kind = ? LIMIT 1", tripID, kind);
    // When a row is found, its id is returned. kNoRows means none exists yet, so one is made; any
    // other error is passed up.
    if (row) return row->Get<std::string>(0);
    if (!row.error().Is(database::kNoRows)) return std::unexpected(std::move(row.error()));
    std::string id = newID();
    auto r = tx_.Exec(
        "INSERT INTO trip_containers (id, trip_id, kind, day_number, \"order\", created_at) VALUES (?, ?, ?, ?, ?, ?)",
        id, tripID, kind, day, order, core::Time::Now());
    if (!r) return std::unexpected(std::move(r.error()));
    return id;
  }

  const database::Handle& tx_;
  std::map<std::pair<std::string, std::int64_t>, std::string> known_;
};

// Checks that the stop count equals expected, that no stop names a container that does not exist,
// and that no trip has two defaults of one kind for one day. Shortlists have a NULL day_number,
// and GROUP BY puts NULLs together, so two shortlists of one trip count as a duplicate.
core::Result<void> verifyItineraryContainers(const database::Handle& tx, std::int64_t expected) {
  auto stops = countOf(tx, "SELECT COUNT(*) FROM trip_stops");
  if (!stops) return core::Wrapped("count moved stops", std::move(stops.error()));
  if (*stops != expected) return core::Fail(fmt::format("there are {} stops but {} were expected", *stops, expected));

  auto orphans =
      countOf(tx, "SELECT COUNT(*) FROM trip_stops WHERE container_id NOT IN (SELECT id FROM trip_containers)");
  if (!orphans) return core::Wrapped("count orphan stops", std::move(orphans.error()));
  if (*orphans > 0) return core::Fail(fmt::format("{} stops point at a container that does not exist", *orphans));

  auto duplicates = countOf(tx,
                            "SELECT COUNT(*) FROM (SELECT trip_id, day_number, kind FROM trip_containers "
                            "WHERE kind IN ('unscheduled', 'shortlist') GROUP BY trip_id, day_number, kind "
                            "HAVING COUNT(*) > 1) duplicated");
  if (!duplicates) return core::Wrapped("count duplicate containers", std::move(duplicates.error()));
  if (*duplicates > 0) {
    return core::Fail(fmt::format("{} days ended up with more than one default container", *duplicates));
  }
  return {};
}

core::Result<void> move(const database::Handle& tx, const std::vector<TripPlace>& tripPlaces,
                        const std::vector<std::string>& slots, std::int64_t before) {
  // blocks holds every slot id: both those already copied by an earlier run (n > 0, skipped) and
  // those inserted now. Each block keeps its slot's id, so a place's slot_id names its container
  // directly.
  std::set<std::string> blocks;
  for (const std::string& slot : slots) {
    auto n = countOf(tx, "SELECT COUNT(*) FROM trip_containers WHERE id = ?", slot);
    if (!n) return core::Wrapped(fmt::format("look for block {}", slot), std::move(n.error()));
    blocks.insert(slot);
    if (*n > 0) continue;
    auto r = tx.Exec(
        "INSERT INTO trip_containers (id, trip_id, day_number, slot_type, start_time, end_time, \"order\", created_at, "
        "kind) SELECT id, trip_id, day_number, slot_type, start_time, end_time, \"order\", created_at, 'block' "
        "FROM trip_slots WHERE id = ?",
        slot);
    if (!r) return core::Wrapped(fmt::format("block for slot {}", slot), std::move(r.error()));
  }

  // Target containers in order of first use; each keeps its places in read order.
  DefaultContainers defaults(tx);
  std::vector<std::pair<std::string, std::vector<const TripPlace*>>> groups;
  std::map<std::string, size_t> groupOf;
  for (const TripPlace& tp : tripPlaces) {
    std::string target;
    // A place with no slot_id, or whose slot_id names no row in trip_slots, goes to the default
    // container of its trip and day.
    if (tp.slotID && blocks.contains(*tp.slotID)) {
      target = *tp.slotID;
    } else {
      auto id = defaults.get(tp.tripID, tp.dayNumber);
      if (!id) return core::Wrapped(fmt::format("container for trip_place {}", tp.id), std::move(id.error()));
      target = *id;
    }
    // groupOf maps a container id to its index in groups. A new container appends an empty group.
    // The pointers into tripPlaces stay valid because that vector is not changed here.
    auto [it, added] = groupOf.emplace(target, groups.size());
    if (added) groups.emplace_back(target, std::vector<const TripPlace*>{});
    groups[it->second].second.push_back(&tp);
  }

  for (auto& [container, members] : groups) {
    // Among equal orders, stable_sort keeps the read order. Each stop's order then becomes its
    // position i, so places with orders 2, 5 and 5 become stops 0, 1 and 2.
    std::stable_sort(members.begin(), members.end(),
                     [](const TripPlace* a, const TripPlace* b) { return a->order < b->order; });
    for (size_t i = 0; i < members.size(); ++i) {
      const TripPlace& tp = *members[i];
      // Each stop is copied from its trip_places row and keeps the same id. is_backup becomes
      // is_alternative, with NULL read as false.
      auto r = tx.Exec(
          "INSERT INTO trip_stops (id, trip_id, place_id, personal_notes, transit_from_prev, transit_mode_override, "
          "arrival_place_id, departure_place_id, visited_at, created_at, container_id, \"order\", is_alternative) "
          "SELECT id, trip_id, place_id, personal_notes, transit_from_prev, transit_mode_override, arrival_place_id, "
          "departure_place_id, visited_at, created_at, ?, ?, COALESCE(is_backup, ?) FROM trip_places WHERE id = ?",
          container, std::int64_t(i), false, tp.id);
      if (!r) return core::Wrapped(fmt::format("stop for trip_place {}", tp.id), std::move(r.error()));
    }
  }
  // expected is the count before plus the places read. With 4 stops before and 3 places moved,
  // there must be exactly 7.
  return verifyItineraryContainers(tx, before + std::int64_t(tripPlaces.size()));
}

}  // namespace

core::Result<void> Migrate10(const database::Handle& tx) {
  // Counted before anything is inserted, so the final check knows how many stops existed already.
  auto before = countOf(tx, "SELECT COUNT(*) FROM trip_stops");
  if (!before) return core::Wrapped("count stops", std::move(before.error()));
  auto tripPlaces = unmovedTripPlaces(tx);
  if (!tripPlaces) return core::Wrapped("read trip_places", std::move(tripPlaces.error()));
  // When nothing is left to move, this returns success without reading slots or opening a
  // transaction.
  if (tripPlaces->empty()) return {};
  auto slots = slotIDs(tx);
  if (!slots) return core::Wrapped("read trip_slots", std::move(slots.error()));

  // The inserts and the checks all run inside tx.Transaction. A failed check comes back as this
  // migration's error, and nothing is logged.
  auto moved = tx.Transaction([&](database::Tx& inner) { return move(inner, *tripPlaces, *slots, *before); });
  if (!moved) return moved;
  logging::Info("moved trip stops into containers", {{"stops", tripPlaces->size()}, {"blocks", slots->size()}});
  return {};
}

}  // namespace migrate::files
