/*
 * Writes to the places table: creation, status and field changes, geocoded location, and soft
 * deletes. The updates that return a count give the rows changed, so a caller sees 0 when no
 * matching row was hit.
 */
#include "service/places.h"

#include "service/photos.h"

namespace service {

core::Result<void> CreatePlace(const database::Handle& db, model::Place& place) { return model::Create(db, place); }

core::Result<std::int64_t> SetPlaceStatus(const database::Handle& db, std::string_view placeID,
                                          std::string_view status, const core::Time& now) {
  // Only a live row matches, so a missing or already deleted place gives 0.
  return db.Exec("UPDATE places SET status = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", status, now,
                 placeID);
}

core::Result<std::int64_t> UpdatePlace(const database::Handle& db, std::string_view placeID,
                                       const model::Assignments& changes, const core::Time& now) {
  model::Place place;
  place.ID = std::string(placeID);
  // The changes are copied so updated_at can be appended without altering the caller's list. Only
  // ID is set on place, to name the row to change.
  model::Assignments all = changes;
  all.emplace_back("updated_at", now);
  return model::UpdateColumns(db, place, all);
}

core::Result<std::int64_t> FillPlaceLocation(const database::Handle& db, std::string_view placeID,
                                             std::string_view country, std::string_view city,
                                             std::string_view address) {
  // The country condition makes a later geocode a no-op once a country exists, returning 0. The
  // CASE keeps a non-empty address, so only NULL or '' is filled.
  return db.Exec(
      "UPDATE places SET country = ?, city = ?,"
      " address = CASE WHEN address IS NULL OR address = '' THEN ? ELSE address END"
      " WHERE id = ? AND deleted_at IS NULL AND (country = '' OR country IS NULL)",
      country, city, address, placeID);
}

core::Result<std::int64_t> SoftDeletePlace(const database::Handle& tx, std::string_view placeID,
                                           const core::Time& now) {
  // Photos are released first, on the same handle, and if that fails the place is left undeleted.
  // A place already deleted yields 0.
  if (auto r = ReleasePlacePhotos(tx, placeID); !r) return std::unexpected(std::move(r.error()));
  return tx.Exec("UPDATE places SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", now, placeID);
}

core::Result<void> SoftDeleteGroupPlaces(const database::Handle& tx, std::string_view groupID, const core::Time& now) {
  auto n = tx.Exec("UPDATE places SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", now, groupID);
  // The row count is dropped, so a group with no live places still succeeds.
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

}  // namespace service
