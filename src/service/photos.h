// What other areas may know of photos: their signed links and what happens
// to them when their trip goes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// Signed photo links stay valid this long.
inline constexpr auto kPhotoLinkLifetime = std::chrono::hours(24);

// "/api/photos/<id>/file?size=<size>" signed with the media secret.
std::string SignedPhotoURL(const std::string& secret, std::string_view photoID, std::string_view size);

// Trips without a cover show a signed thumbnail link of their earliest
// photo (the stored trip keeps its empty cover). One query for all.
core::Result<void> FillTripCovers(const database::Handle& db, const std::string& secret, std::vector<model::Trip>& trips);

// The trip's photos stay, owned by `userID` where they had no uploader, but
// no longer belong to the trip. Runs inside the caller's transaction.
core::Result<void> ReleaseTripPhotos(const database::Handle& tx, const std::string& tripID, const std::string& userID);

}  // namespace service
