// The owner of the photos table and of the objects its rows name in the
// media store: the keys they are stored under, their rows, and what happens
// to them when their trip, album, place or group goes. Everyone else reads
// photos as they like but writes them only through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"
#include "storage/storage.h"

namespace service {

// Signed photo links stay valid this long.
inline constexpr auto kPhotoLinkLifetime = std::chrono::hours(24);

// "/api/photos/<id>/file?size=<size>" signed with the media secret.
std::string SignedPhotoURL(const std::string& secret, std::string_view photoID, std::string_view size);

// Trips without a cover show a signed thumbnail link of their earliest
// photo (the stored trip keeps its empty cover). One query for all. The
// links end on the first full hour at least kPhotoLinkLifetime after `now`,
// so a list read again within the hour has the same bytes (and tag).
core::Result<void> FillTripCovers(const database::Handle& db, const std::string& secret,
                                  std::chrono::system_clock::time_point now, std::vector<model::Trip>& trips);

// --- Files in the media store ---

// The bytes of one processed photo.
struct PhotoFiles {
  std::string_view original;            // the upload as received
  std::string_view preview, thumbnail;  // JPEG
};

// Every key of the media store lies under one of these; nothing else in
// the store (a shared bucket) is the photos' to look after.
inline constexpr std::string_view kMediaPrefixes[] = {"photos/", "videos/"};

// Stores the photo's files as "photos/<trip>/<uuid>-{original,preview,thumb}.jpg"
// (a photo of an album, row.AlbumID without row.TripID, under
// "photos/albums/<album>/") and sets the three keys on `row`. Error
// "upload original|preview|thumbnail: ..." (the store's kind kept: a full
// disk, a store unavailable) with nothing left behind.
core::Result<void> StorePhotoFiles(storage::Storage& store, model::Photo& row, const PhotoFiles& files);

// Stores the stream unchanged as "videos/<row.TripID>/<uuid>-<safe name>"
// (type video/mp4) and sets row.R2Key. Error "upload video: ...", with
// nothing left behind.
core::Result<void> StoreVideo(storage::Storage& store, model::Photo& row, storage::Reader& body,
                              std::string_view fileName);

// A client's file name reduced to what a key may hold: [A-Za-z0-9._-],
// at most 100 characters (the extension kept), "video" when nothing is left.
std::string SafeFileName(std::string_view name);

// --- Rows ---

// Writes the row of files just stored. When the row cannot be written, the
// objects its keys name are removed again: no object outlives a row that
// never was.
core::Result<void> CreatePhoto(const database::Handle& db, storage::Storage& store, model::Photo& row);

// Every key a row of the photos table names: the objects the store must keep.
core::Result<std::unordered_set<std::string>> NamedMediaKeys(const database::Handle& db);

// Removes the photo's objects, then its row. Failures are logged and passed
// over: objects go first, so a failure leaves an orphan object, never a row
// without files.
void DeletePhoto(const database::Handle& db, storage::Storage& store, const model::Photo& photo);

// Points the photo at a place (nullopt: at none); the rows changed.
core::Result<std::int64_t> SetPhotoPlace(const database::Handle& db, std::string_view photoID,
                                         const std::optional<std::string>& placeID);

// The photo's position; the rows changed.
core::Result<std::int64_t> SetPhotoLocation(const database::Handle& db, std::string_view photoID, double lat,
                                            double lng);

// Moves the listed photos into the album, those only whose group (their
// trip's, else their album's) is one of the user's; the rows changed.
core::Result<std::int64_t> AddPhotosToAlbum(const database::Handle& db, std::string_view albumID,
                                            const database::List& photoIDs, std::string_view userID);

// Takes the photo out of the album; the rows changed (0: not in it).
core::Result<std::int64_t> RemovePhotoFromAlbum(const database::Handle& db, std::string_view albumID,
                                                std::string_view photoID);

// --- What a going trip, album, place or group leaves of its photos ---
// All run inside the caller's transaction. Photos stay, owned by `userID`
// where they had no uploader (so someone still sees them), but no longer
// belong to what went.

core::Result<void> ReleaseTripPhotos(const database::Handle& tx, const std::string& tripID, const std::string& userID);
core::Result<void> ReleaseAlbumPhotos(const database::Handle& tx, std::string_view albumID, std::string_view userID);
// The photos of every album of the group.
core::Result<void> ReleaseGroupAlbumPhotos(const database::Handle& tx, std::string_view groupID,
                                           std::string_view userID);
// The photos attached to the place lose that place (their owner stays).
core::Result<void> ReleasePlacePhotos(const database::Handle& tx, std::string_view placeID);

}  // namespace service
