// Who may reach a trip or a group: the reads behind the access checks of
// middleware/access.h, kept with the other rules that span areas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace service {

inline constexpr std::string_view kTripRoleEditor = "editor";
inline constexpr std::string_view kTripRoleViewer = "viewer";
inline constexpr std::string_view kTripRoleNone = "none";

// "editor", "viewer" or "none". An explicit trip_members row decides
// (its role "editor" gives editor, any other role viewer); without one a
// member of the trip's group is an editor. A deleted trip is "none" for
// everyone, membership row or not. A database error counts as "none".
std::string TripRole(const database::Handle& db, std::string_view userID, std::string_view tripID);

// Whether the user has a group_members row of the group (any role); a
// database error counts as no.
bool IsGroupMember(const database::Handle& db, std::string_view groupID, std::string_view userID);

// A sub-query with its arguments, to splice into "... IN (" + sql + ")".
struct SubQuery {
  std::string sql;
  std::vector<database::Value> args;
};

// The ids of the user's groups: "SELECT group_id FROM group_members WHERE user_id = ?".
SubQuery UserGroupIDs(std::string_view userID);

}  // namespace service
