/*
 * Keeps the photos table and the media-store objects its rows name in step. Files are stored under
 * a fresh key prefix in the photo's trip or album folder, and a failed upload or row write removes
 * what was already stored; deletion removes objects before the row. The release functions run in
 * the caller's transaction and give ownerless photos an owner before unlinking them, while trip
 * covers get links signed to an end rounded to the hour.
 */
#include "service/photos.h"

#include <fmt/format.h>

#include <map>

#include "logging/logger.h"
#include "mediasign/mediasign.h"
#include "model/id.h"

namespace service {
namespace {

// The folder of a photo's files: its trip's, else its album's.
std::string photoFolder(const model::Photo& row) {
  if (row.TripID) return fmt::format("photos/{}", *row.TripID);
  return fmt::format("photos/albums/{}", row.AlbumID.value_or(""));
}

// Removes one object; a failure is logged and passed over (the orphan
// collector finds it later).
void removeFile(storage::Storage& store, const std::string& key) {
  // An empty key names no object, so keys a row never got are skipped, such as the preview and
  // thumbnail that StoreVideo never sets.
  if (key.empty()) return;
  if (auto r = store.Delete(key); !r) logging::Warn("failed to delete photo file", {{"key", key}, {"error", r.error()}});
}

// Removes the objects the row names.
void removeFiles(storage::Storage& store, const model::Photo& row) {
  for (const std::string* key : {&row.R2Key, &row.ThumbnailKey, &row.PreviewKey}) removeFile(store, *key);
}

// Photos of the albums `albums` selects (a condition over photos, taking
// `arg`) lose their album, and gain `userID` where they had no uploader.
core::Result<void> releaseFromAlbums(const database::Handle& tx, std::string_view albums, std::string_view arg,
                                     std::string_view userID) {
  // The owner is set first, while the album condition still selects these photos; after the second
  // update it would match none of them. Placeholders bind in order: userID, then `arg` for the
  // single ? inside `albums`.
  if (!userID.empty()) {
    auto n = tx.Exec(fmt::format("UPDATE photos SET user_id = ? WHERE user_id IS NULL AND {}", albums), userID, arg);
    if (!n) return core::Fail(std::move(n.error()));
  }
  auto n = tx.Exec(fmt::format("UPDATE photos SET album_id = NULL WHERE {}", albums), arg);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

std::string photoFileURL(std::string_view photoID, std::string_view size) {
  return fmt::format("/api/photos/{}/file?size={}", photoID, size);
}

}  // namespace

std::string SignedPhotoURL(const std::string& secret, std::string_view photoID, std::string_view size) {
  return mediasign::AppendSigned(secret, photoFileURL(photoID, size), kPhotoLinkLifetime);
}

core::Result<void> FillTripCovers(const database::Handle& db, const std::string& secret,
                                  std::chrono::system_clock::time_point now, std::vector<model::Trip>& trips) {
  // Only trips with an empty cover take part; `bare` maps each one's id to its element so that a
  // query row can reach it.
  database::List ids;
  std::map<std::string, model::Trip*> bare;
  for (auto& t : trips) {
    if (!t.CoverPhotoURL.empty()) continue;
    ids.items.emplace_back(t.ID);
    bare[t.ID] = &t;
  }
  if (ids.items.empty()) return {};
  auto rows = db.Query(
      "SELECT trip_id, id AS photo_id FROM photos WHERE trip_id IN ? AND thumbnail_key != '' ORDER BY created_at", ids);
  if (!rows) return core::Fail(rows.error());
  // The end is rounded up to a whole hour: signing at 10:20 or at 10:59 both give 11:00 the next
  // day, so both links are the same.
  const auto expiry = std::chrono::ceil<std::chrono::hours>(now + kPhotoLinkLifetime);
  for (const auto& row : *rows) {
    std::string tripID, photoID;
    if (auto r = row.Scan(tripID, photoID); !r) return r;
    auto it = bare.find(tripID);
    // A trip already given its earliest photo was erased from `bare`, so its later rows are
    // skipped.
    if (it == bare.end()) continue;
    it->second->CoverPhotoURL = mediasign::AppendSignedUntil(secret, photoFileURL(photoID, "thumb"), expiry);
    bare.erase(it);  // the earliest photo wins
  }
  return {};
}

core::Result<void> StorePhotoFiles(storage::Storage& store, model::Photo& row, const PhotoFiles& files) {
  // One fresh id gives all three keys the same prefix; the keys are set before uploading so the
  // loop and the cleanup can reach them through the row.
  std::string prefix = fmt::format("{}/{}", photoFolder(row), model::NewID());
  row.R2Key = prefix + "-original.jpg";
  row.PreviewKey = prefix + "-preview.jpg";
  row.ThumbnailKey = prefix + "-thumb.jpg";
  struct StoredFile {
    std::string* key;
    std::string_view bytes;
    const char* what;
  };
  const StoredFile toStore[] = {{&row.R2Key, files.original, "upload original"},
                                {&row.PreviewKey, files.preview, "upload preview"},
                                {&row.ThumbnailKey, files.thumbnail, "upload thumbnail"}};
  // Uploads run original, preview, thumbnail. If the preview fails, the original is removed, every
  // key is cleared (even those never uploaded) and the error reads "upload preview: ...".
  for (const auto& f : toStore) {
    storage::BytesReader body(f.bytes);
    auto up = store.Upload(*f.key, body, "image/jpeg");
    if (up) continue;
    // The store's failed write left nothing; what went before goes too.
    for (const StoredFile* done = toStore; done != &f; ++done) removeFile(store, *done->key);
    for (const auto& each : toStore) each.key->clear();
    return core::Wrapped(f.what, up.error());
  }
  return {};
}

core::Result<void> StoreVideo(storage::Storage& store, model::Photo& row, storage::Reader& body,
                              std::string_view fileName) {
  // The key goes on the row only after a successful upload, so a failure leaves R2Key untouched.
  std::string key = fmt::format("videos/{}/{}-{}", row.TripID.value_or(""), model::NewID(), SafeFileName(fileName));
  if (auto up = store.Upload(key, body, "video/mp4"); !up) return core::Wrapped("upload video", up.error());
  row.R2Key = std::move(key);
  return {};
}

std::string SafeFileName(std::string_view name) {
  constexpr size_t kMax = 100;
  std::string safe;
  // Bytes outside the kept set are dropped one at a time, so a multibyte UTF-8 character vanishes
  // whole: "café.mp4" becomes "caf.mp4".
  for (char ch : name) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-';
    if (ok) safe.push_back(ch);
  }
  // Example: 150 'a' plus ".mp4" is 154 characters; the dot sits at 150, extLen is 4, and 96 'a'
  // plus ".mp4" makes exactly 100.
  if (safe.size() > kMax) {
    size_t dot = safe.rfind('.');
    size_t extLen = dot == std::string::npos ? 0 : safe.size() - dot;
    // An extension longer than 10 characters, dot included, is not kept; the name is then simply
    // cut to its first 100 characters.
    if (extLen > 10) extLen = 0;
    safe = safe.substr(0, kMax - extLen) + safe.substr(safe.size() - extLen);
  }
  // Only dots would name nothing on a disk.
  if (safe.find_first_not_of('.') == std::string::npos) return "video";
  return safe;
}

core::Result<void> CreatePhoto(const database::Handle& db, storage::Storage& store, model::Photo& row) {
  auto created = model::Create(db, row);
  if (created) return {};
  // The row was never written, so nothing would reach the objects its keys name; removal failures
  // are only logged, and the create error is what the caller gets.
  removeFiles(store, row);
  return core::Fail(std::move(created.error()));
}

core::Result<std::unordered_set<std::string>> NamedMediaKeys(const database::Handle& db) {
  auto rows = db.Query("SELECT r2_key, preview_key, thumbnail_key FROM photos");
  if (!rows) return core::Fail(std::move(rows.error()));
  std::unordered_set<std::string> keys;
  for (const auto& row : *rows) {
    // Columns 0 to 2 follow the SELECT order; NULL and empty values name no object and are
    // skipped, and duplicates collapse in the set.
    for (size_t col = 0; col < 3; ++col) {
      if (row.IsNull(col)) continue;
      auto key = row.TextView(col);
      if (!key) return core::Fail(std::move(key.error()));
      if (!key->empty()) keys.emplace(*key);
    }
  }
  return keys;
}

void DeletePhoto(const database::Handle& db, storage::Storage& store, const model::Photo& photo) {
  removeFiles(store, photo);
  if (auto n = db.Exec("DELETE FROM photos WHERE id = ?", photo.ID); !n) {
    logging::Warn("failed to delete photo row", {{"error", n.error()}});
  }
}

core::Result<std::int64_t> SetPhotoPlace(const database::Handle& db, std::string_view photoID,
                                         const std::optional<std::string>& placeID) {
  database::Value place = placeID ? database::Value(*placeID) : database::Value(nullptr);
  return db.Exec("UPDATE photos SET place_id = ? WHERE id = ?", place, photoID);
}

core::Result<std::int64_t> SetPhotoLocation(const database::Handle& db, std::string_view photoID, double lat,
                                            double lng) {
  return db.Exec("UPDATE photos SET lat = ?, lng = ? WHERE id = ?", lat, lng, photoID);
}

core::Result<std::int64_t> AddPhotosToAlbum(const database::Handle& db, std::string_view albumID,
                                            const database::List& photoIDs, std::string_view userID) {
  // COALESCE takes the trip's group when the photo has a trip, else its current album's; a photo
  // with neither yields NULL, which matches no IN list, so it is not moved.
  return db.Exec(
      "UPDATE photos SET album_id = ? WHERE id IN ? AND COALESCE("
      "(SELECT t.group_id FROM trips t WHERE t.id = photos.trip_id),"
      " (SELECT al.group_id FROM albums al WHERE al.id = photos.album_id))"
      " IN (SELECT group_id FROM group_members WHERE user_id = ?)",
      albumID, photoIDs, userID);
}

core::Result<std::int64_t> RemovePhotoFromAlbum(const database::Handle& db, std::string_view albumID,
                                                std::string_view photoID) {
  // The album_id guard gives a count of 0 for a photo that sits in another album, or in none, and
  // leaves that photo where it is.
  return db.Exec("UPDATE photos SET album_id = NULL WHERE id = ? AND album_id = ?", photoID, albumID);
}

core::Result<void> ReleaseTripPhotos(const database::Handle& tx, const std::string& tripID, const std::string& userID) {
  // Photos without an uploader stay owned by someone once the trip lets go of them.
  if (!userID.empty()) {
    // Runs before trip_id is cleared below, while the trip id still selects these photos.
    if (auto n = tx.Exec("UPDATE photos SET user_id = ? WHERE trip_id = ? AND user_id IS NULL", userID, tripID); !n) {
      return core::Fail(n.error());
    }
  }
  if (auto n = tx.Exec("UPDATE photos SET trip_id = NULL WHERE trip_id = ?", tripID); !n) return core::Fail(n.error());
  return {};
}

core::Result<void> ReleaseAlbumPhotos(const database::Handle& tx, std::string_view albumID, std::string_view userID) {
  return releaseFromAlbums(tx, "album_id = ?", albumID, userID);
}

core::Result<void> ReleaseGroupAlbumPhotos(const database::Handle& tx, std::string_view groupID,
                                           std::string_view userID) {
  return releaseFromAlbums(tx, "album_id IN (SELECT id FROM albums WHERE group_id = ?)", groupID, userID);
}

core::Result<void> ReleasePlacePhotos(const database::Handle& tx, std::string_view placeID) {
  if (auto n = tx.Exec("UPDATE photos SET place_id = NULL WHERE place_id = ?", placeID); !n) {
    return core::Fail(std::move(n.error()));
  }
  return {};
}

}  // namespace service
