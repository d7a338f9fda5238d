// The trips and trip_members tables: every write to them goes through here
// (the trips area, and pairing when a share link makes a member). Loading
// a trip for a handler, creating and saving one with its day containers,
// deleting one with what hangs on it, and its memberships.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// The live trip; 404 "trip not found" when there is none (or `id` is no id).
core::Result<model::Trip> LoadTrip(const database::Handle& db, std::string_view id);

// Inserts the trip and gives it the default containers of its days
// (EnsureTripDays), in one nested transaction: when the containers cannot
// be made, the trip is not kept either.
core::Result<void> CreateTrip(const database::Handle& db, model::Trip& trip);

// Writes every column of the trip (kNoRows when it is gone) and adds the
// default containers of any new days, in one nested transaction. Never
// removes containers: a shorter trip clears its lost days with
// clearDaysBeyond (trip_days.h).
core::Result<void> SaveTrip(const database::Handle& db, model::Trip& trip);

// Deletes the trip's itinerary, lets go of its photos (keeping them owned
// by someone), then marks the trip deleted; 404 "trip not found" when it is
// gone already. Runs inside the caller's transaction.
core::Result<void> DeleteTrip(const database::Handle& tx, const std::string& tripID, const std::string& userID);

// Inserts the membership (its ID and created_at filled in); fails when the
// user is a member already (the trip-and-user index).
core::Result<void> AddTripMember(const database::Handle& db, model::TripMember& member);

// Removes the user's membership of the trip; the rows deleted.
core::Result<std::int64_t> RemoveTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID);

// Gives the user the role on the trip, replacing any role he had.
core::Result<std::int64_t> SetTripMemberRole(const database::Handle& db, std::string_view tripID,
                                             std::string_view userID, std::string_view role, const core::Time& now);

// Marks every live trip of the group deleted. Runs inside the caller's transaction.
core::Result<void> SoftDeleteGroupTrips(const database::Handle& tx, std::string_view groupID, const core::Time& now);

}  // namespace service
