/*
 * Resolves the path's user for a user manager in order: the caller's role, the id, loading the
 * user, and then the rule limiting sharers to members.
 */
#include "areas/users/member_target.h"

#include "areas/common/fields.h"
#include "middleware/guards.h"
#include "model/model.h"

namespace areas::users {

core::Result<model::User> RequireManageableMemberTarget(const http::Context& c, const database::Handle& db) {
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "admin or sharer only");
  auto id = IDParam(c, "id", "user not found");
  if (!id) return std::unexpected(std::move(id.error()));
  auto user = model::FindByID<model::User>(db, *id);
  if (!user) {
    // Only a missing row becomes 404; any other load error is a 500 that carries the cause.
    if (user.error().Is(database::kNoRows)) return core::HttpFail(404, "user not found");
    return core::HttpFail(500, "failed to load user", std::move(user.error()));
  }
  if (!middleware::IsAdmin(c) && user->Role != middleware::kRoleMember) {
    return core::HttpFail(403, "sharer can only manage members");
  }
  return user;
}

}  // namespace areas::users
