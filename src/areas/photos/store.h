// The photos area's SQL, and the rules on photos that the albums area
// shares: who may see a photo, who may change it, and its JSON answer.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::photos {

// A condition over the photos row `alias` that holds when the user may see
// the photo: its group (its trip's, else its album's) is one of the user's;
// or its trip is one the user is a member of or whose group the user is in;
// or it has neither trip nor album and the user uploaded it. Takes
// ScopeArgs(userID).
std::string ScopeCondition(std::string_view alias);
model::Args ScopeArgs(std::string_view userID);

// The photo when it exists (and, with a user, is in the user's scope).
core::Result<std::optional<model::Photo>> FindPhoto(const database::Handle& db, std::string_view id);
core::Result<std::optional<model::Photo>> FindVisiblePhoto(const database::Handle& db, std::string_view id,
                                                           std::string_view userID);

// Whether the user may change or delete the photo: an editor of its trip,
// its uploader, or a member of its album's group. Seeing is not enough.
bool CanChangePhoto(const database::Handle& db, const model::Photo& p, std::string_view userID);

// Whether the place exists and the user may see it (a photo may only point
// at such a place).
bool PlaceUsable(const database::Handle& db, std::string_view placeID, std::string_view userID);

// The trip's stop place nearest to (lat, lng) within 250 m, if any.
std::optional<std::string> NearestStopPlace(const database::Handle& db, std::string_view tripID, double lat, double lng);

// The photo's JSON with its three signed file links.
boost::json::object PhotoResponse(const model::Photo& p, const std::string& secret);

// {"data": [...], "total", "page", "limit"} for the rows `where` selects
// (a condition over photos `p`, after any `join`), newest first. Lists
// never show the uploader, and show the album only `withAlbum`.
core::Result<boost::json::object> PhotoListAnswer(const database::Handle& db, const std::string& secret,
                                                  std::string_view join, std::string_view where,
                                                  const model::Args& args, int64_t page, int64_t limit,
                                                  bool withAlbum = true);

}  // namespace areas::photos
