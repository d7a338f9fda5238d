/*
 * Album operations on a database handle: creating albums, updating them with an updated_at stamp,
 * deleting one album or all of a group's albums, and linking or unlinking albums and trips. The
 * deletions run on the caller's transaction handle in a fixed order: album photos are released
 * first, then the trip_albums links, then the albums rows. The first failure returns its error and
 * leaves the later steps undone.
 */
#include "service/albums.h"

#include <span>

#include "service/photos.h"

namespace service {

core::Result<void> CreateAlbum(const database::Handle& db, model::Album& album) { return model::Create(db, album); }

core::Result<std::int64_t> UpdateAlbum(const database::Handle& db, model::Album& album,
                                       const model::Assignments& changes, const core::Time& now) {
  // The caller's changes are copied, so adding updated_at leaves them as they were.
  model::Assignments set = changes;
  set.emplace_back("updated_at", database::Value(now));
  return model::UpdateColumns(db, album, set);
}

core::Result<void> DeleteAlbum(const database::Handle& tx, std::string_view albumID, std::string_view userID) {
  // Photo release comes from photos.h, and its error is returned unchanged.
  if (auto r = ReleaseAlbumPhotos(tx, albumID, userID); !r) return r;
  for (const char* sql : {"DELETE FROM trip_albums WHERE album_id = ?", "DELETE FROM albums WHERE id = ?"}) {
    if (auto n = tx.Exec(sql, albumID); !n) return core::Fail(std::move(n.error()));
  }
  return {};
}

core::Result<void> DeleteGroupAlbums(const database::Handle& tx, std::string_view groupID, std::string_view userID) {
  // Photos first, then the trip links (their foreign key would refuse), then the albums.
  if (auto r = ReleaseGroupAlbumPhotos(tx, groupID, userID); !r) return r;
  for (const char* sql : {"DELETE FROM trip_albums WHERE album_id IN (SELECT id FROM albums WHERE group_id = ?)",
                          "DELETE FROM albums WHERE group_id = ?"}) {
    if (auto n = tx.Exec(sql, groupID); !n) return core::Fail(std::move(n.error()));
  }
  return {};
}

core::Result<std::int64_t> LinkTripAlbum(const database::Handle& db, model::TripAlbum& link) {
  // A one-element span lets a single link go through the batch insert with OnConflict::Ignore.
  return model::CreateMany(db, std::span(&link, 1), database::OnConflict::Ignore());
}

core::Result<std::int64_t> UnlinkTripAlbum(const database::Handle& db, std::string_view tripID,
                                           std::string_view albumID) {
  // Returns what Exec reports for the delete.
  return db.Exec("DELETE FROM trip_albums WHERE trip_id = ? AND album_id = ?", tripID, albumID);
}

}  // namespace service
