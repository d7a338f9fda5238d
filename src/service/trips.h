// Rules of a trip that reach beyond its own table: loading one for a
// handler, and deleting one with what hangs on it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// The live trip; 404 "trip not found" when there is none (or `id` is no id).
core::Result<model::Trip> LoadTrip(const database::Handle& db, std::string_view id);

// Deletes the trip's itinerary, lets go of its photos (keeping them owned
// by someone), then marks the trip deleted; 404 "trip not found" when it is
// gone already. Runs inside the caller's transaction.
core::Result<void> DeleteTrip(const database::Handle& tx, const std::string& tripID, const std::string& userID);

}  // namespace service

namespace service {

// Marks every live trip of the group deleted. Runs inside the caller's transaction.
core::Result<void> SoftDeleteGroupTrips(const database::Handle& tx, std::string_view groupID, const core::Time& now);

}  // namespace service
