/*
 * Resolves, creates and clears the containers that hold a trip's days. Containers live in
 * trip_containers: a shortlist for day 0, an "unscheduled" container per day, and blocks. Stops in
 * trip_stops point at a container and carry an `order`. EnsureTripDays reads the default
 * containers already present and creates only those missing. plansBeyondDay reports what a shorter
 * trip would strand, and clearDaysBeyond then appends those stops to the shortlist through
 * nextOrderIn and MoveStop before deleting the emptied containers. No function here opens a
 * transaction; each one runs on the handle it receives.
 */
#include "service/trip_days.h"

#include <algorithm>
#include <set>

#include "service/itinerary.h"

namespace service {

const core::Error& DayOutsideTrip() {
  // A function-local static is built on the first call (thread-safe since C++11), and every later
  // call returns that same object.
  static const core::Error error = core::Error::Http(400, "day is outside the trip's dates");
  return error;
}

// Any day other than 0 must match an unscheduled container's day_number exactly, so for a
// three-day trip, day 4 or day -1 finds no row.
core::Result<std::string> containerForDay(const database::Handle& db, std::string_view tripID, std::int64_t day) {
  // Kinds are written into the text, not bound: a value bound where a
  // partial index names the column makes SQLite plan the statement again on
  // every run.
  auto row = day == 0 ? db.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist'", tripID)
                      : db.QueryOne(
                            "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled' AND day_number = ?",
                            tripID, day);
  if (!row) {
    // Only "no row" becomes the 400; any other database error passes through unchanged.
    if (row.error().Is(database::kNoRows)) return core::Fail(DayOutsideTrip());
    return core::Fail(row.error());
  }
  return row->Get<std::string>(0);
}

core::Result<model::TripContainer> blockContainer(const database::Handle& db, std::string_view tripID,
                                                  std::string_view id) {
  // A malformed id never reaches the query, yet the caller gets the same kNoRows it would get for
  // a missing row.
  if (!model::IsID(id) || !model::IsID(tripID)) return core::Fail(core::Error::Of(database::kNoRows, "block: no such row"));
  // Filtering on trip_id as well means a block id belonging to another trip is not found.
  return model::First<model::TripContainer>(
      db, "id = ? AND trip_id = ? AND kind = 'block'", {database::Value(id), database::Value(tripID)});
}

core::Result<std::int64_t> nextOrderIn(const database::Handle& db, std::string_view containerID) {
  // MAX over no rows is NULL, and NULL + 1 is NULL, so COALESCE yields 0. With orders 0, 1 and 4
  // the result is 5. "order" is quoted because it is an SQL keyword.
  auto row = db.QueryOne(R"(SELECT COALESCE(MAX("order") + 1, 0) FROM trip_stops WHERE container_id = ?)", containerID);
  if (!row) return core::Fail(row.error());
  return row->Get<std::int64_t>(0);
}

// A moment on the start date gives 0 + 1 = 1, a moment two dates later gives 3, and any moment
// before the start gives 0 or less.
std::int64_t tripDayOf(const core::Time& start, const core::Time& t) { return model::CalendarDaysBetween(start, t) + 1; }

core::Result<std::int64_t> BlocksOnDay(const database::Handle& db, std::string_view tripID, std::int64_t day) {
  return model::Count<model::TripContainer>(
      db, "trip_id = ? AND kind = 'block' AND day_number = ?", {database::Value(tripID), database::Value(day)});
}

core::Result<void> EnsureTripDays(const database::Handle& db, std::string_view tripID, std::int64_t dayCount) {
  // Blocks are not read, so a day that holds only blocks still gets its unscheduled container.
  auto rows = db.Query("SELECT kind, day_number FROM trip_containers WHERE trip_id = ? AND kind IN ('unscheduled', 'shortlist')",
                       tripID);
  if (!rows) return core::Fail(std::move(rows.error()));
  bool hasShortlist = false;
  std::set<std::int64_t> days;
  for (const auto& row : *rows) {
    auto kind = row.Get<std::string>(0);
    if (!kind) return core::Fail(std::move(kind.error()));
    if (*kind == model::kContainerShortlist) {
      hasShortlist = true;
      continue;
    }
    // day_number is read as optional because the column may be NULL; an unscheduled row without a
    // day counts for no day.
    auto day = row.Get<std::optional<std::int64_t>>(1);
    if (!day) return core::Fail(std::move(day.error()));
    if (*day) days.insert(**day);
  }

  std::vector<model::TripContainer> add;
  // Room for the shortlist plus one container per day. A negative dayCount is clamped to 0 so the
  // size_t cast cannot wrap.
  add.reserve(size_t(std::max<std::int64_t>(dayCount, 0)) + 1);
  if (!hasShortlist) {
    add.push_back(model::TripContainer{.TripID = std::string(tripID), .Kind = std::string(model::kContainerShortlist), .Order = 0});
  }
  // Example: with days {1, 2} present and dayCount 4, only days 3 and 4 are added. A dayCount of 0
  // or less adds no day at all.
  for (std::int64_t d = 1; d <= dayCount; ++d) {
    if (days.contains(d)) continue;
    add.push_back(model::TripContainer{
        .TripID = std::string(tripID), .Kind = std::string(model::kContainerUnscheduled), .DayNumber = d, .Order = -1});
  }
  auto created = CreateContainers(db, add);
  if (!created) return core::Fail(std::move(created.error()));
  return {};
}

core::Result<PlansBeyond> plansBeyondDay(const database::Handle& db, std::string_view tripID, std::int64_t day) {
  PlansBeyond plans;
  // The inner joins list only stops whose container and place rows exist. Block containers count
  // too whenever their day_number is past `day`.
  auto rows = db.Query(
      R"(SELECT st.id, st.place_id, p.name AS place_name, c.day_number FROM trip_stops st
         JOIN trip_containers c ON c.id = st.container_id JOIN places p ON p.id = st.place_id
         WHERE st.trip_id = ? AND c.day_number > ? ORDER BY c.day_number, c."order", st."order")",
      tripID, day);
  if (!rows) return core::Fail(rows.error());
  for (const auto& row : *rows) {
    StrandedStop s;
    if (auto r = row.Scan(s.ID, s.PlaceID, s.PlaceName, s.DayNumber); !r) return core::Fail(r.error());
    plans.stops.push_back(std::move(s));
  }
  auto blocks = db.QueryOne(
      "SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block' AND day_number > ?", tripID, day);
  if (!blocks) return core::Fail(blocks.error());
  // A NULL or unreadable count is reported as 0 blocks.
  plans.blocks = blocks->Get<std::int64_t>(0).value_or(0);
  return plans;
}

core::Result<void> clearDaysBeyond(const database::Handle& db, std::string_view tripID, std::int64_t day) {
  // Every kind with a later day_number is selected, blocks as well as unscheduled containers.
  auto containers = db.Query("SELECT id FROM trip_containers WHERE trip_id = ? AND day_number > ?", tripID, day);
  if (!containers) return core::Fail(containers.error());
  // Returning early here also skips the shortlist lookup, so a trip with nothing past `day` never
  // fails on a missing shortlist.
  if (containers->empty()) return {};
  std::vector<std::string> ids;
  database::List idList;
  for (const auto& row : *containers) {
    // Each id is kept twice: `ids` for DeleteContainers, and `idList` to bind the single `IN ?`
    // placeholder.
    ids.push_back(row.Get<std::string>(0).value_or(""));
    idList.items.emplace_back(ids.back());
  }

  // The shortlist is resolved as day 0, so a trip without one fails here with DayOutsideTrip
  // before anything moves.
  auto shortlist = containerForDay(db, tripID, 0);
  if (!shortlist) return core::Fail(shortlist.error());
  auto stops = db.Query(
      R"(SELECT st.id FROM trip_stops st JOIN trip_containers c ON c.id = st.container_id
         WHERE st.container_id IN ? ORDER BY c.day_number, c."order", st."order")",
      std::move(idList));
  if (!stops) return core::Fail(stops.error());
  // The next order is read once and then counted up locally. With shortlist orders 0 to 2 and
  // three stranded stops, the stops get 3, 4 and 5 in their query order.
  auto next = nextOrderIn(db, *shortlist);
  if (!next) return core::Fail(next.error());
  std::int64_t order = *next;
  for (const auto& row : *stops) {
    // The first failed move returns immediately. Stops already moved stay moved unless the
    // caller's transaction rolls back.
    if (auto r = MoveStop(db, row.Get<std::string>(0).value_or(""), *shortlist, order++); !r) return r;
  }
  // Deletion comes only after every selected stop has been moved out, so the deleted containers
  // hold no stops.
  return DeleteContainers(db, ids);
}

}  // namespace service
