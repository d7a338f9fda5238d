/*
 * Serves the user administration routes. Each handler parses and checks its input, calls the
 * store, service or pairing layer, and answers with the user in the model's JSON. Create,
 * Directory and Delete check the caller's role themselves; the others rely on the admin guard on
 * their routes. Updates reload the user, so the reply shows the stored row.
 */
#include "areas/users/user_handler.h"

#include "areas/common/fields.h"
#include "areas/users/member_target.h"
#include "areas/users/store.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "pairing/pairing.h"
#include "service/users.h"

namespace areas::users {
namespace {

// The three roles Create accepts; Update accepts only admin and member.
bool isAccountRole(std::string_view role) {
  return role == middleware::kRoleAdmin || role == middleware::kRoleSharer || role == middleware::kRoleMember;
}

// A column as text, or "" when Get yields no value.
std::string text(const database::Row& row, size_t col) { return row.Get<std::string>(col).value_or(""); }

}  // namespace

core::Result<void> UserHandler::List(http::Context& c) const {
  auto users = store::AllUsers(db_);
  if (!users) return core::HttpFail(500, "failed to list users", std::move(users.error()));
  std::vector<std::string> ids;
  ids.reserve(users->size());
  for (const auto& u : *users) ids.push_back(u.ID);
  // Device statuses for every listed user in one call, keyed by user id.
  auto statuses = pairing::DeviceStatusesByUser(db_, ids);
  if (!statuses) return core::HttpFail(500, "failed to load device status", std::move(statuses.error()));
  boost::json::array data;
  data.reserve(users->size());
  for (const auto& u : *users) {
    auto row = model::ToJSON(u);
    // A user missing from the map gets a default-constructed status.
    pairing::DeviceStatus s;
    if (auto it = statuses->find(u.ID); it != statuses->end()) s = it->second;
    row["has_joined"] = s.HasJoined;
    row["device_count"] = s.DeviceCount;
    data.emplace_back(std::move(row));
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}});
}

core::Result<void> UserHandler::Create(http::Context& c) const {
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "admin or sharer only");
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  BodyFields f(*body);
  model::User user;
  // Missing fields read as empty: an empty role later defaults to member, and an empty email is
  // refused.
  user.Email = f.String("email", Text::Line).value_or("");
  user.Role = f.String("role").value_or("");
  user.Name = f.String("name", Text::Line).value_or("");
  if (auto r = f.Check(); !r) return r;
  if (user.Email.empty()) return core::HttpFail(400, "email is required");
  if (user.Role.empty()) user.Role = middleware::kRoleMember;
  if (!isAccountRole(user.Role)) return core::HttpFail(400, "role must be admin, sharer, or member");
  // For example, a sharer posting role "admin" gets 403, while a sharer who omits role creates a
  // member.
  if (!middleware::IsAdmin(c) && user.Role != middleware::kRoleMember) {
    return core::HttpFail(403, "sharer can only create members");
  }
  if (!service::CreateUser(db_, user)) return core::HttpFail(409, "user already exists");
  return c.JSON(201, model::ToJSON(user));
}

core::Result<void> UserHandler::Directory(http::Context& c) const {
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "admin or sharer only");
  auto rows = store::Directory(db_);
  if (!rows) return core::HttpFail(500, "failed to list directory", std::move(rows.error()));
  boost::json::array data;
  // Columns are read by position, in the store's SELECT order: id, name, email, role.
  for (const auto& row : *rows) {
    data.emplace_back(boost::json::object{
        {"id", text(row, 0)}, {"name", text(row, 1)}, {"email", text(row, 2)}, {"role", text(row, 3)}});
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}});
}

core::Result<void> UserHandler::Update(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  BodyFields f(*body);
  auto role = f.String("role");
  auto active = f.Bool("is_active");
  // An absent field stays an empty optional and is left unchanged.
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  std::string id = c.Param("id");
  // This check runs before the role check. An admin sending {"role":"member"} for their own id
  // gets this 400, while {"is_active":true} alone passes.
  if (id == middleware::UserID(c) && ((active && !*active) || (role && *role != middleware::kRoleAdmin))) {
    return core::HttpFail(400, "cannot deactivate or demote yourself");
  }
  if (role && *role != middleware::kRoleAdmin && *role != middleware::kRoleMember) {
    return core::HttpFail(400, "role must be admin or member");
  }
  model::Assignments columns;
  if (role) columns.emplace_back("role", *role);
  if (active) columns.emplace_back("is_active", *active);
  // A body with neither field, such as {}, is refused before the id is looked at.
  if (columns.empty()) return core::HttpFail(400, "nothing to update");
  if (!IsID(id)) return core::HttpFail(404, "user not found");
  model::User user;
  user.ID = id;
  // A count of zero is taken to mean there is no user with this id.
  auto n = service::UpdateUser(db_, user, columns);
  if (!n) return core::HttpFail(500, "failed to update user", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "user not found");
  // Reloaded so the reply carries the stored row, not the partial User built above.
  auto reloaded = model::FindByID<model::User>(db_, id);
  if (!reloaded) return core::HttpFail(500, "failed to reload user", std::move(reloaded.error()));
  return c.JSON(200, model::ToJSON(*reloaded));
}

core::Result<void> UserHandler::SetAllowPaidAPI(http::Context& c) const {
  // The same message for every body problem, including a missing or non-boolean allow.
  constexpr std::string_view kNeedAllow = "invalid request body: allow (bool) required";
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, std::string(kNeedAllow));
  BodyFields f(*body);
  auto allow = f.Bool("allow");
  if (!f.Valid() || !allow) return core::HttpFail(400, std::string(kNeedAllow));
  std::string id = c.Param("id");
  if (!IsID(id)) return core::HttpFail(404, "user not found");
  model::User user;
  user.ID = id;
  auto n = service::UpdateUser(db_, user, {{"allow_paid_api", *allow}});
  if (!n) return core::HttpFail(500, "failed to update paid api flag", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "user not found");
  auto reloaded = model::FindByID<model::User>(db_, id);
  if (!reloaded) return core::HttpFail(500, "failed to reload user", std::move(reloaded.error()));
  return c.JSON(200, model::ToJSON(*reloaded));
}

core::Result<void> UserHandler::Delete(http::Context& c) const {
  // Covers the caller's role, the id and the rule that sharers manage only members, each with its
  // own status code.
  auto target = RequireManageableMemberTarget(c, db_);
  if (!target) return std::unexpected(std::move(target.error()));
  auto removed = store::RemovePendingUser(db_, target->ID);
  if (removed) return c.NoContent(204);
  // The store's two refusals are told apart by identity and become 409s that point to
  // deactivation; any other failure is a 500.
  if (removed.error().Is(store::kHasDeviceHistory)) {
    return core::HttpFail(409, "user already has device pairing history, cannot hard-delete \u2014 deactivate instead");
  }
  if (removed.error().Is(store::kHasMembership)) {
    return core::HttpFail(
        409, "user is already on a group roster or trip membership, cannot hard-delete \u2014 deactivate instead");
  }
  return core::HttpFail(500, "failed to remove pending user", std::move(removed.error()));
}

}  // namespace areas::users
