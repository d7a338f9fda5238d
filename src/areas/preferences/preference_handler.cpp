/*
 * Serves the signed-in user's preferences. Both handlers first turn the caller into a stored user
 * through caller(). Get then returns the stored preferences as JSON. Update replaces them whole
 * with the request body and echoes that body back.
 */
#include "areas/preferences/preference_handler.h"

#include "areas/common/fields.h"
#include "middleware/auth.h"
#include "model/model.h"
#include "service/users.h"

namespace areas::preferences {
namespace {

// A malformed id and an id with no matching user both give the same 401, so the reply does not
// tell which check failed.
core::Result<model::User> caller(const http::Context& c, const database::Handle& db) {
  std::string id = middleware::UserID(c);
  if (!IsID(id)) return core::HttpFail(401, "unauthorized");
  auto user = model::FindByID<model::User>(db, id);
  if (!user) return core::HttpFail(401, "unauthorized");
  return user;
}

}  // namespace

core::Result<void> PreferenceHandler::Get(http::Context& c) const {
  auto user = caller(c, db_);
  if (!user) return std::unexpected(std::move(user.error()));
  return c.JSON(200, user->Preferences);
}

core::Result<void> PreferenceHandler::Update(http::Context& c) const {
  auto user = caller(c, db_);
  if (!user) return std::unexpected(std::move(user.error()));
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  if (auto r = CheckDocument("preferences", *body); !r) return r;
  // The body replaces the stored preferences wholesale; no field of the old value is kept.
  if (auto r = service::UpdateUser(db_, *user, {{"preferences", *body}}); !r) {
    return core::HttpFail(500, "failed to update preferences", std::move(r.error()));
  }
  return c.JSON(200, *body);
}

}  // namespace areas::preferences
