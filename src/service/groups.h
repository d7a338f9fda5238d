// Rules of a group that reach into other areas' tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

// Deletes the group with everything that hangs on it: its trips and places
// are marked deleted, its albums go (their photos stay, with an owner, and
// their trip links go), its chat and roster go. 404 "group not found" when
// there is no such group. Runs inside the caller's transaction.
core::Result<void> DeleteGroup(const database::Handle& tx, const std::string& groupID, const std::string& callerID);

// ---- rosters and chat (groups, group_members, group_messages) ----

// The roster role of a group's owner.
inline constexpr std::string_view kRosterOwner = "owner";

// Stores the group with its creator as the roster's owner, all or nothing.
core::Result<void> CreateGroup(const database::Handle& db, model::Group& group);

// Puts the member on the roster; fails when the user is on it already.
core::Result<void> AddGroupMember(const database::Handle& db, model::GroupMember& member);

// Takes the user off the group's roster; the rows changed.
core::Result<std::int64_t> RemoveGroupMember(const database::Handle& db, std::string_view groupID,
                                             std::string_view userID);

// Stores a chat message of the group.
core::Result<void> CreateGroupMessage(const database::Handle& db, model::GroupMessage& message);

}  // namespace service
