// The SQL of devices and stored hub invites.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::devices::store {

// Unrevoked devices, newest first: every user's when `userID` is empty.
core::Result<std::vector<model::DeviceToken>> ActiveDevices(const database::Handle& db, std::string_view userID);

// Revokes the unrevoked device `id`, only the owner's unless `ownerID` is
// empty; the rows changed.
core::Result<std::int64_t> RevokeDevice(const database::Handle& db, std::string_view id, std::string_view ownerID,
                                        const core::Time& now);

// Stores the hub invite for `row.UserID`, replacing token and label of the
// caller's own row with that invite id; 0 when the id belongs to someone else.
core::Result<std::int64_t> UpsertInviteToken(const database::Handle& db, const model::InviteToken& row);

core::Result<std::vector<model::InviteToken>> InviteTokensOf(const database::Handle& db, std::string_view userID);

}  // namespace areas::devices::store
