/*
 * SQL for the events table and for the trip stop places that matching measures against. ListEvents
 * builds one WHERE clause and argument list and uses it for both the count and the page query, so
 * the total always reflects the page's filter. The single-event helpers hand straight to model's
 * generic Find, First, Create, Save and Delete. EventsInBox and StopPlaces both leave out rows at
 * exactly 0,0, which counts as no position.
 */
#include "areas/events/store.h"

#include "areas/common/fields.h"

namespace areas::events {

core::Result<EventPage> ListEvents(const database::Handle& db, const EventFilter& filter, std::int64_t page,
                                   std::int64_t limit) {
  std::string where;
  model::Args args;
  // Joins the conditions with AND and keeps the arguments in the same order as their ?
  // placeholders.
  auto add = [&](std::string_view cond, database::Value v) {
    where += where.empty() ? "" : " AND ";
    where += cond;
    args.push_back(std::move(v));
  };
  if (filter.startsAfter) add("start_time > ?", *filter.startsAfter);
  if (!filter.category.empty()) add("category = ?", filter.category);
  EventPage out;
  // The count ignores paging, so total covers every filtered event.
  auto total = model::Count<model::Event>(db, where, args);
  if (!total) return core::Fail(std::move(total.error()));
  out.total = *total;
  auto found = model::Find<model::Event>(db, where, args, "ORDER BY start_time ASC" + PageClause(db, page, limit));
  if (!found) return core::Fail(std::move(found.error()));
  out.events = std::move(*found);
  return out;
}

core::Result<model::Event> FindEventBySourceURL(const database::Handle& db, std::string_view sourceURL) {
  return model::First<model::Event>(db, "source_url = ?", {database::Value(sourceURL)});
}

core::Result<model::Event> LoadEvent(const database::Handle& db, std::string_view id) {
  return model::FindByID<model::Event>(db, id);
}

core::Result<void> CreateEvent(const database::Handle& db, model::Event& e) { return model::Create(db, e); }

core::Result<void> SaveEvent(const database::Handle& db, model::Event& e) { return model::Save(db, e); }

core::Result<std::int64_t> DeleteEvent(const database::Handle& db, std::string_view id) {
  // Only the ID is set, as deletion needs nothing else from the row.
  model::Event e{.ID = std::string(id)};
  return model::Delete(db, e);
}

core::Result<std::vector<model::Event>> EventsInBox(const database::Handle& db, const geo::Box& box,
                                                    const core::Time& from, const core::Time& to) {
  // The bounds are inclusive. An event overlaps when it starts by `to` and ends at or after
  // `from`. An event without an end time counts as ending at its start.
  return model::Find<model::Event>(
      db,
      "lat BETWEEN ? AND ? AND lng BETWEEN ? AND ? AND NOT (lat = 0 AND lng = 0) AND start_time IS NOT NULL"
      " AND start_time <= ? AND COALESCE(end_time, start_time) >= ?",
      {box.minLat, box.maxLat, box.minLng, box.maxLng, to, from});
}

core::Result<std::vector<StopPlace>> StopPlaces(const database::Handle& db, std::string_view tripID) {
  // A missing or deleted place leaves p.lat NULL, so the NOT clause yields NULL and drops the row.
  // A place used by two stops comes back twice.
  auto rows = db.Query(
      "SELECT p.id AS id, p.name AS name, p.lat AS lat, p.lng AS lng FROM trip_stops st"
      " LEFT JOIN places p ON p.id = st.place_id AND p.deleted_at IS NULL"
      " WHERE st.trip_id = ? AND st.is_alternative = ? AND NOT (p.lat = 0 AND p.lng = 0)",
      tripID, false);
  if (!rows) return core::Fail(std::move(rows.error()));
  std::vector<StopPlace> out;
  for (const auto& row : *rows) {
    StopPlace p;
    // The scan order must match the SELECT columns.
    if (auto s = row.Scan(p.id, p.name, p.lat, p.lng); !s) return core::Fail(std::move(s.error()));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace areas::events
