// Which users a user manager may act on: an admin anyone, a sharer only
// plain members. Shared by the user routes and the devices area's invite
// routes.
#pragma once

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "model/model.h"

namespace areas::users {

// The user named by the path parameter "id": 403 "admin or sharer only",
// 404 "user not found" (inactive users are found), 403 "sharer can only
// manage members".
core::Result<model::User> RequireManageableMemberTarget(const http::Context& c, const database::Handle& db);

}  // namespace areas::users
