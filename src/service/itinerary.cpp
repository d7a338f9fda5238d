/*
 * Thin writes to trip_containers and trip_stops, each on whatever handle the caller passes, so a
 * caller's transaction covers them all. Writes that only need to report success go through exec,
 * which drops the row count; SetTransitModeOverride and DeleteStops return their count, where 0
 * means no matching row. DeleteBlock and DeleteItinerary each run two statements in a fixed order,
 * moving or removing stops before touching the containers that hold them.
 */
#include "service/itinerary.h"

namespace service {
namespace {

// Forwards to Exec and drops the row count, so changing zero rows is still success; only a
// database error becomes a failure.
core::Result<void> exec(const database::Handle& db, std::string_view sql, auto&&... args) {
  auto n = db.Exec(sql, std::forward<decltype(args)>(args)...);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

}  // namespace

core::Result<std::int64_t> CreateContainers(const database::Handle& db, std::span<model::TripContainer> containers) {
  // One statement for any real trip; only trips of thousands of days are
  // split, to stay below both engines' limits on statement parameters.
  constexpr size_t kRowsPerStatement = 2000;
  std::int64_t inserted = 0;
  // Walks the span in slices of at most 2000 rows; 4500 containers go as statements of 2000, 2000
  // and 500, and an empty span runs no statement and answers 0.
  for (size_t at = 0; at < containers.size(); at += kRowsPerStatement) {
    auto part = containers.subspan(at, std::min(kRowsPerStatement, containers.size() - at));
    // The conflict clause rests on migration 3's partial unique indexes.
    auto n = model::CreateMany<model::TripContainer>(db, part, database::OnConflict::Ignore());
    if (!n) return core::Fail(std::move(n.error()));
    // Rows skipped by the ignored conflict are not counted, so the total can be lower than
    // containers.size().
    inserted += *n;
  }
  return inserted;
}

core::Result<void> CreateBlock(const database::Handle& db, model::TripContainer& block) {
  return model::Create(db, block);
}

core::Result<void> UpdateBlock(const database::Handle& db, model::TripContainer& block,
                               const model::Assignments& changes) {
  auto n = model::UpdateColumns(db, block, changes);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

core::Result<void> DeleteBlock(const database::Handle& db, std::string_view blockID, std::string_view dayContainerID) {
  // Stops move out first, so none is left in a container that is then gone; is_alternative is
  // cleared to make them plain stops, and their "order" values stay as they were.
  if (auto r = exec(db, "UPDATE trip_stops SET container_id = ?, is_alternative = ? WHERE container_id = ?",
                    dayContainerID, false, blockID);
      !r) {
    return r;
  }
  return exec(db, "DELETE FROM trip_containers WHERE id = ?", blockID);
}

core::Result<void> DeleteContainers(const database::Handle& db, const std::vector<std::string>& ids) {
  // An empty list returns before any SQL, so no IN clause with nothing in it is ever built.
  if (ids.empty()) return {};
  return exec(db, "DELETE FROM trip_containers WHERE id IN ?", database::ListOf(ids));
}

core::Result<void> CreateStop(const database::Handle& db, model::TripStop& stop) { return model::Create(db, stop); }

core::Result<void> UpdateStop(const database::Handle& db, model::TripStop& stop, const model::Assignments& changes) {
  auto n = model::UpdateColumns(db, stop, changes);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

core::Result<void> MoveStop(const database::Handle& db, std::string_view stopID, std::string_view containerID,
                            std::int64_t order) {
  // "order" is quoted because it is an SQL keyword.
  return exec(db, R"(UPDATE trip_stops SET container_id = ?, "order" = ? WHERE id = ?)", containerID, order, stopID);
}

core::Result<void> SetTransitLeg(const database::Handle& db, std::string_view stopID,
                                 const std::optional<boost::json::object>& leg) {
  // nullopt is stored as SQL NULL, which clears the leg.
  return exec(db, "UPDATE trip_stops SET transit_from_prev = ? WHERE id = ?",
              leg ? database::Value(*leg) : database::Value(nullptr), stopID);
}

core::Result<std::int64_t> SetTransitModeOverride(const database::Handle& db, std::string_view tripID,
                                                  std::string_view stopID, const std::optional<std::string>& mode) {
  // The trip_id condition limits the change to a stop of this trip; a stop id from another trip
  // changes nothing and answers 0.
  auto n = db.Exec("UPDATE trip_stops SET transit_mode_override = ? WHERE id = ? AND trip_id = ?", mode, stopID, tripID);
  if (!n) return core::Fail(std::move(n.error()));
  return *n;
}

core::Result<std::int64_t> DeleteStops(const database::Handle& db, std::string_view tripID, std::string_view key) {
  auto removed = db.Exec("DELETE FROM trip_stops WHERE id = ? AND trip_id = ?", key, tripID);
  // The key is first tried as a stop id; only when that deletes nothing is it read as a place id.
  // If the first statement fails, the second is never run.
  if (removed && *removed == 0) removed = db.Exec("DELETE FROM trip_stops WHERE trip_id = ? AND place_id = ?", tripID, key);
  if (!removed) return core::Fail(std::move(removed.error()));
  return *removed;
}

core::Result<void> DeleteItinerary(const database::Handle& db, std::string_view tripID) {
  // Stops go before containers, the same order DeleteBlock keeps.
  for (std::string_view sql : {"DELETE FROM trip_stops WHERE trip_id = ?", "DELETE FROM trip_containers WHERE trip_id = ?"}) {
    if (auto r = exec(db, sql, tripID); !r) return r;
  }
  return {};
}

}  // namespace service
