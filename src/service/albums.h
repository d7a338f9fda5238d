// The owner of the albums and trip_albums tables: an album's life, its
// cover, its trip links, and what a going group leaves of its albums. Their
// photos are moved through the photos' owner (service/photos.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

core::Result<void> CreateAlbum(const database::Handle& db, model::Album& album);

// Sets the given columns and updated_at = now on the album (mirrored into
// `album`); the rows changed.
core::Result<std::int64_t> UpdateAlbum(const database::Handle& db, model::Album& album,
                                       const model::Assignments& changes, const core::Time& now);

// Deletes the album: its photos stay (owned by `userID` where they had no
// uploader) and its trip links go. Runs inside the caller's transaction.
core::Result<void> DeleteAlbum(const database::Handle& tx, std::string_view albumID, std::string_view userID);

// Deletes every album of the group as DeleteAlbum does one. Runs inside the
// caller's transaction.
core::Result<void> DeleteGroupAlbums(const database::Handle& tx, std::string_view groupID, std::string_view userID);

// Links the trip to the album; 0 when it was linked already.
core::Result<std::int64_t> LinkTripAlbum(const database::Handle& db, model::TripAlbum& link);

// Removes the link; the rows removed (0: there was none).
core::Result<std::int64_t> UnlinkTripAlbum(const database::Handle& db, std::string_view tripID,
                                           std::string_view albumID);

}  // namespace service
