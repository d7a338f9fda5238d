// The reads of devices and stored hub invites (pairing writes them: pairing/store.h).
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::devices::store {

// Unrevoked devices, newest first: every user's when `userID` is empty.
core::Result<std::vector<model::DeviceToken>> ActiveDevices(const database::Handle& db, std::string_view userID);

// The user's stored hub invites, newest first.
core::Result<std::vector<model::InviteToken>> InviteTokensOf(const database::Handle& db, std::string_view userID);

}  // namespace areas::devices::store
