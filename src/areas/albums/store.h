// The albums area's reads. Albums and their trip links are written by their
// owner (service/albums.h), their photos by the photos' owner
// (service/photos.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::albums {

// The album with that id in one of the user's groups; nullopt when none.
core::Result<std::optional<model::Album>> FindInScope(const database::Handle& db, std::string_view albumID,
                                                      std::string_view userID);

// An album as a list shows it: with its photo count and the photo its
// cover shows (the chosen one when it is still in the album and has a
// thumbnail, else the album's first photo that has one).
struct ListedAlbum {
  model::Album album;
  std::int64_t photoCount = 0;
  std::optional<std::string> coverPhotoID;
};

struct ListPage {
  std::vector<ListedAlbum> items;
  std::int64_t total = 0;
};

// A page of the albums of the user's groups (of one of them, when `groupID`
// is given), last changed first. A `groupID` that is no id matches nothing.
core::Result<ListPage> List(const database::Handle& db, std::string_view userID, const std::string& groupID,
                            std::int64_t page, std::int64_t limit);

// The album's photo count, and its chosen cover when that is still in the
// album and has a thumbnail.
struct Summary {
  std::int64_t photoCount = 0;
  std::optional<std::string> coverPhotoID;
};
core::Result<Summary> Summarise(const database::Handle& db, const model::Album& album);

// The trips linked to the album, oldest first.
core::Result<std::vector<model::Trip>> LinkedTrips(const database::Handle& db, std::string_view albumID);

// Whether the photo is in the album.
core::Result<bool> HoldsPhoto(const database::Handle& db, std::string_view albumID, std::string_view photoID);

}  // namespace areas::albums
