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

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "service/access.h"

namespace middleware {

// The roles and the reads behind the checks (service/access.h).
using service::kTripRoleEditor;
using service::kTripRoleNone;
using service::kTripRoleViewer;
using service::SubQuery;
using service::TripRole;
using service::UserGroupIDs;

// 404 "trip not found" for "none"; 403 "viewers cannot edit this trip"
// when `needEdit` and the caller is not an editor.
core::Result<void> RequireTripAccess(const http::Context& c, const database::Handle& db, std::string_view tripID,
                                     bool needEdit);

// 404 "group not found" unless the caller has a group_members row (any role).
core::Result<void> RequireGroupMember(const http::Context& c, const database::Handle& db, std::string_view groupID);

}  // namespace middleware
