#include "areas/trips/store.h"

#include "areas/common/fields.h"
#include "middleware/access.h"

namespace areas::trips {

core::Result<TripPage> CallerTripsPage(const database::Handle& db, const std::string& userID,
                                       const std::string& groupID, std::int64_t page, std::int64_t limit) {
  // Written as one condition on trips (not a UNION of ids) so the live-trips
  // index gives the order: the page is the first rows that pass, no sort.
  auto groups = middleware::UserGroupIDs(userID);
  std::string where = "(group_id IN (" + groups.sql + ") OR id IN (SELECT trip_id FROM trip_members WHERE user_id = ?))";
  model::Args args(groups.args.begin(), groups.args.end());
  args.emplace_back(userID);
  if (!groupID.empty()) {
    where += " AND group_id = ?";
    args.emplace_back(groupID);
  }
  TripPage out;
  auto count = model::Count<model::Trip>(db, where, args);
  if (!count) return core::Fail(count.error());
  out.total = *count;
  auto found = model::Find<model::Trip>(db, where, args, "ORDER BY created_at DESC" + PageClause(db, page, limit));
  if (!found) return core::Fail(found.error());
  out.trips = std::move(*found);
  return out;
}

core::Result<std::vector<TimelineStop>> TimelineStops(const database::Handle& db, std::string_view tripID) {
  // The shortlist's NULL day sorts first on both engines (SQLite puts NULLs
  // first, PostgreSQL last), so the route starts alike everywhere.
  auto rows = db.Query(
      R"(SELECT p.id, p.name, p.category, p.lng, p.lat, COALESCE(c.day_number, 0), st."order", st.personal_notes,
                st.visited_at
         FROM trip_stops st JOIN trip_containers c ON c.id = st.container_id JOIN places p ON st.place_id = p.id
         WHERE st.trip_id = ? AND st.is_alternative = ?
         ORDER BY c.day_number IS NOT NULL, c.day_number, c."order", st."order", st.created_at, st.id)",
      tripID, false);
  if (!rows) return core::Fail(std::move(rows.error()));
  std::vector<TimelineStop> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    TimelineStop s;
    std::optional<std::string> category, notes;
    if (auto r = row.Scan(s.placeID, s.name, category, s.lng, s.lat, s.day, s.order, notes, s.visitedAt); !r) {
      return core::Fail(std::move(r.error()));
    }
    s.category = category.value_or("");
    s.personalNotes = notes.value_or("");
    out.push_back(std::move(s));
  }
  return out;
}

core::Result<std::vector<TimelinePhoto>> TimelinePhotos(const database::Handle& db, std::string_view tripID) {
  // Photos without a time last on both engines (their NULL order differs).
  auto rows = db.Query(
      "SELECT id, place_id, thumbnail_key, taken_at FROM photos WHERE trip_id = ?"
      " ORDER BY taken_at IS NULL, taken_at, created_at, id",
      tripID);
  if (!rows) return core::Fail(std::move(rows.error()));
  std::vector<TimelinePhoto> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    TimelinePhoto p;
    std::optional<std::string> thumbnail;
    if (auto r = row.Scan(p.id, p.placeID, thumbnail, p.takenAt); !r) return core::Fail(std::move(r.error()));
    p.thumbnailKey = thumbnail.value_or("");
    out.push_back(std::move(p));
  }
  return out;
}

core::Result<std::optional<std::string>> FirstGroupOf(const database::Handle& db, std::string_view userID) {
  if (!IsID(userID)) return std::optional<std::string>{};  // a signed link has no user
  auto row = db.QueryOne("SELECT group_id FROM group_members WHERE user_id = ? ORDER BY created_at, id LIMIT 1", userID);
  if (!row && row.error().Is(database::kNoRows)) return std::optional<std::string>{};
  if (!row) return core::Fail(std::move(row.error()));
  auto group = row->Get<std::string>(0);
  if (!group) return core::Fail(std::move(group.error()));
  return std::optional<std::string>(std::move(*group));
}

}  // namespace areas::trips
