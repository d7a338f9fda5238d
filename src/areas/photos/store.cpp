/*
 * Holds the photos SQL and the access rules built on it: ScopeCondition with ScopeArgs forms the
 * visibility filter that FindVisiblePhoto appends to an id lookup, CanChangePhoto and PlaceUsable
 * decide changes and place links, and NearestStopPlace matches a location to a trip stop.
 * PhotoListAnswer counts and pages over one shared FROM clause.
 */
#include "areas/photos/store.h"

#include <fmt/format.h>

#include "areas/common/fields.h"
#include "geo/geo.h"
#include "middleware/access.h"
#include "service/photos.h"
#include "service/place_scope.h"

namespace areas::photos {
namespace {

// Inclusive limit for NearestStopPlace: a stop 250 m away matches, one at 251 m does not.
constexpr double kMatchRadiusMeters = 250;

std::string selectPhotos() { return "SELECT " + model::Columns<model::Photo>("p") + " FROM photos p"; }

// Query or scan errors pass through; no rows gives an empty optional, not an error.
core::Result<std::optional<model::Photo>> firstPhoto(const database::Handle& db, const std::string& sql,
                                                     const model::Args& args) {
  auto rows = db.Query(sql, args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto photos = model::ScanAll<model::Photo>(*rows);
  if (!photos) return std::unexpected(std::move(photos.error()));
  if (photos->empty()) return std::nullopt;
  return std::move(photos->front());
}

}  // namespace

// {0} splices the alias in four times, while the four ? placeholders stay positional and are
// filled by ScopeArgs in order.
std::string ScopeCondition(std::string_view a) {
  return fmt::format(
      "(COALESCE((SELECT t.group_id FROM trips t WHERE t.id = {0}.trip_id),"
      " (SELECT al.group_id FROM albums al WHERE al.id = {0}.album_id))"
      " IN (SELECT group_id FROM group_members WHERE user_id = ?)"
      " OR {0}.trip_id IN (SELECT trip_id FROM trip_members WHERE user_id = ?"
      " UNION SELECT id FROM trips WHERE group_id IN (SELECT group_id FROM group_members WHERE user_id = ?))"
      " OR ({0}.trip_id IS NULL AND {0}.album_id IS NULL AND {0}.user_id = ?))",
      a);
}

model::Args ScopeArgs(std::string_view userID) {
  std::string u(userID);
  // One copy per placeholder in ScopeCondition; the count must follow any change there.
  return {database::Value(u), database::Value(u), database::Value(u), database::Value(u)};
}

core::Result<std::optional<model::Photo>> FindPhoto(const database::Handle& db, std::string_view id) {
  return firstPhoto(db, selectPhotos() + " WHERE p.id = ?", {database::Value(std::string(id))});
}

core::Result<std::optional<model::Photo>> FindVisiblePhoto(const database::Handle& db, std::string_view id,
                                                           std::string_view userID) {
  // An empty user id sees nothing, without a query.
  if (userID.empty()) return std::nullopt;
  model::Args args{database::Value(std::string(id))};
  // The order mirrors the SQL: the id, then the four scope values, e.g. [id, u, u, u, u].
  for (auto& v : ScopeArgs(userID)) args.push_back(std::move(v));
  return firstPhoto(db, selectPhotos() + " WHERE p.id = ? AND " + ScopeCondition("p"), args);
}

bool CanChangePhoto(const database::Handle& db, const model::Photo& p, std::string_view userID) {
  if (userID.empty()) return false;
  if (p.UserID && *p.UserID == userID) return true;
  // Only the editor role grants change through the trip; other roles fall through to the album
  // check.
  if (p.TripID && middleware::TripRole(db, userID, *p.TripID) == middleware::kTripRoleEditor) return true;
  if (p.AlbumID) {
    auto row = db.QueryOne(
        "SELECT count(*) FROM albums a JOIN group_members gm ON gm.group_id = a.group_id"
        " WHERE a.id = ? AND gm.user_id = ?",
        *p.AlbumID, std::string(userID));
    if (row && row->Get<int64_t>(0).value_or(0) > 0) return true;
  }
  return false;
}

bool PlaceUsable(const database::Handle& db, std::string_view placeID, std::string_view userID) {
  if (!IsID(placeID)) return false;
  auto place = model::FindByID<model::Place>(db, placeID);
  return place && service::PlaceVisibleTo(db, userID, place->GroupID);
}

std::optional<std::string> NearestStopPlace(const database::Handle& db, std::string_view tripID, double lat,
                                            double lng) {
  // (0, 0) counts as no location, and the query likewise skips stops whose place is at (0, 0).
  if (lat == 0 && lng == 0) return std::nullopt;
  auto rows = db.Query(
      "SELECT p.id AS place_id, p.lat AS lat, p.lng AS lng FROM trip_stops st JOIN places p ON st.place_id = p.id"
      " WHERE st.trip_id = ? AND NOT (p.lat = 0 AND p.lng = 0)",
      std::string(tripID));
  // A query failure means no match, not an error, so an upload still goes ahead without a place.
  if (!rows) return std::nullopt;
  std::optional<std::string> best;
  double bestDistance = 0;
  for (const auto& row : *rows) {
    std::string id;
    double plat = 0, plng = 0;
    if (!row.Scan(id, plat, plng)) continue;
    double d = geo::HaversineMeters(lat, lng, plat, plng);
    // The earlier row wins on equal distances; rows that failed to scan were skipped above.
    if (!best || d < bestDistance) {
      best = id;
      bestDistance = d;
    }
  }
  // Only the nearest stop is tested: if it is 400 m away, nothing is returned.
  if (best && bestDistance <= kMatchRadiusMeters) return best;
  return std::nullopt;
}

boost::json::object PhotoResponse(const model::Photo& p, const std::string& secret) {
  boost::json::object o = model::ToJSON(p);
  o["thumbnail_url"] = service::SignedPhotoURL(secret, p.ID, "thumb");
  o["preview_url"] = service::SignedPhotoURL(secret, p.ID, "preview");
  o["original_url"] = service::SignedPhotoURL(secret, p.ID, "original");
  return o;
}

core::Result<boost::json::object> PhotoListAnswer(const database::Handle& db, const std::string& secret,
                                                  std::string_view join, std::string_view where,
                                                  const model::Args& args, int64_t page, int64_t limit,
                                                  bool withAlbum) {
  // join and where are pasted in as SQL text and only args are bound; the count and the page query
  // share them, so total covers the same rows.
  std::string from = fmt::format(" FROM photos p {} WHERE {}", join, where);
  auto count = db.QueryOne("SELECT count(*)" + from, args);
  if (!count) return std::unexpected(std::move(count.error()));
  auto total = count->Get<int64_t>(0);
  if (!total) return std::unexpected(std::move(total.error()));
  // created_at stands in for a missing taken_at, and p.id breaks ties so the order is fixed from
  // page to page.
  auto rows = db.Query("SELECT " + model::Columns<model::Photo>("p") + from +
                           " ORDER BY COALESCE(p.taken_at, p.created_at) DESC, p.id" + PageClause(db, page, limit),
                       args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto photos = model::ScanAll<model::Photo>(*rows);
  if (!photos) return std::unexpected(std::move(photos.error()));
  boost::json::array data;
  data.reserve(photos->size());
  for (auto& p : *photos) {
    p.UserID.reset();
    if (!withAlbum) p.AlbumID.reset();
    data.emplace_back(PhotoResponse(p, secret));
  }
  // total counts all matching rows, not just this page.
  return boost::json::object{{"data", std::move(data)}, {"total", *total}, {"page", page}, {"limit", limit}};
}

}  // namespace areas::photos
