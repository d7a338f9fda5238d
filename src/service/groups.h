// Rules of a group that reach into other areas' tables.
#pragma once

#include <string>

#include "core/error.h"
#include "database/database.h"

namespace service {

// Deletes the group with everything that hangs on it: its trips and places
// are marked deleted, its albums go (their photos stay, with an owner, and
// their trip links go), its chat and roster go. 404 "group not found" when
// there is no such group. Runs inside the caller's transaction.
core::Result<void> DeleteGroup(const database::Handle& tx, const std::string& groupID, const std::string& callerID);

}  // namespace service
