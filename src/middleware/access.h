// Trip and group access for handlers. Each check is one line:
//
//   if (auto r = middleware::RequireTripAccess(c, db, tripID, /*needEdit=*/true); !r) return r;
//   if (auto r = middleware::RequireGroupMember(c, db, groupID); !r) return r;
//
// A trip or group outside the caller's reach fails exactly like a missing
// one (404), so its existence is not revealed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace middleware {

inline constexpr std::string_view kTripRoleEditor = "editor";
inline constexpr std::string_view kTripRoleViewer = "viewer";
inline constexpr std::string_view kTripRoleNone = "none";

// "editor", "viewer" or "none". An explicit trip_members row decides
// (its role "editor" gives editor, any other role viewer); without one a
// member of the trip's group is an editor. A deleted trip is "none" for
// everyone, membership row or not. A database error counts as "none".
std::string TripRole(const database::Handle& db, std::string_view userID, std::string_view tripID);

// 404 "trip not found" for "none"; 403 "viewers cannot edit this trip"
// when `needEdit` and the caller is not an editor.
core::Result<void> RequireTripAccess(const http::Context& c, const database::Handle& db, std::string_view tripID,
                                     bool needEdit);

// 404 "group not found" unless the caller has a group_members row (any role).
core::Result<void> RequireGroupMember(const http::Context& c, const database::Handle& db, std::string_view groupID);

// A sub-query with its arguments, to splice into "... IN (" + sql + ")".
struct SubQuery {
  std::string sql;
  std::vector<database::Value> args;
};

// The ids of the user's groups: "SELECT group_id FROM group_members WHERE user_id = ?".
SubQuery UserGroupIDs(std::string_view userID);

}  // namespace middleware
