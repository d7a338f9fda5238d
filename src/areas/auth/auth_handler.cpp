#include "areas/auth/auth_handler.h"

#include <fmt/format.h>

#include <chrono>

#include "areas/common/bind.h"
#include "areas/common/fields.h"
#include "core/text.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "service/users.h"
#include "tokens/tokens.h"

namespace areas::auth {
namespace {

// Why a token change wrote nothing: the caller's user row is gone.
constexpr std::string_view kNoLiveRow = "the caller has no live user row";

// A person's name as others see it on rosters and offers.
constexpr std::size_t kNameChars = 100;

// Rows changed: 0 when the caller has no live row.
core::Result<std::int64_t> setTokenHash(const database::Handle& db, std::string userID, std::string hash) {
  if (userID.empty()) return 0;
  model::User user;
  user.ID = std::move(userID);
  return service::UpdateUser(db, user, {{"api_token_hash", std::move(hash)}});
}

}  // namespace

core::Result<void> AuthHandler::Logout(http::Context& c) const {
  c.SetCookie(http::Cookie{.name = std::string(middleware::kSessionCookie),
                           .value = {},
                           .path = "/",
                           .expires = now_() - std::chrono::hours(1),
                           .secure = cfg_.CookieSecure,
                           .httpOnly = true,
                           .sameSite = "Lax"});
  return c.NoContent(204);
}

core::Result<void> AuthHandler::Me(http::Context& c) const {
  std::string userID = middleware::UserID(c);
  // A signed link carries no user; PostgreSQL would also refuse "" as a uuid.
  if (userID.empty()) return core::HttpFail(404, "user not found");
  auto user = model::FindByID<model::User>(db_, userID);
  if (!user) {
    if (user.error().Is(database::kNoRows)) return core::HttpFail(404, "user not found");
    return core::Wrapped("load user", std::move(user.error()));
  }
  return c.JSON(200, model::ToJSON(*user));
}

core::Result<void> AuthHandler::Rename(http::Context& c) const {
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return core::Refuse(middleware::kNoUser);
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  // Bounded tighter than a Line below, with one message for any length.
  std::string name(core::TrimSpace(f.String("name").value_or("")));
  if (auto r = f.Check(); !r) return r;
  if (name.empty()) return core::HttpFail(400, "name is required");
  if (core::CodePoints(name) > kNameChars) {
    return core::HttpFail(400, fmt::format("name is too long (at most {} characters)", kNameChars));
  }

  model::User user;
  user.ID = userID;
  auto n = service::UpdateUser(db_, user, {{"name", name}});
  if (!n) return core::HttpFail(500, "failed to update name", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "user not found");
  auto saved = model::FindByID<model::User>(db_, userID);
  if (!saved) return core::HttpFail(500, "failed to reload user", std::move(saved.error()));
  return c.JSON(200, model::ToJSON(*saved));
}

core::Result<void> AuthHandler::CreateToken(http::Context& c) const {
  // A personal token carries no device kind, so an AI connection could use
  // one to get past RequireHumanDevice: it must not mint one.
  if (middleware::IsMCPDevice(c)) return middleware::MCPForbidden();
  // A signed link carries no user to hold a token.
  if (middleware::UserID(c).empty()) return core::Refuse(middleware::kNoUser);
  auto issued = tokens::NewAPIToken();
  if (!issued) return core::HttpFail(500, "failed to save token", std::move(issued.error()));
  // No row changed means the caller has no live row: the token would be stored nowhere.
  auto n = setTokenHash(db_, middleware::UserID(c), issued->hash);
  if (!n) return core::HttpFail(500, "failed to save token", std::move(n.error()));
  if (*n == 0) return core::HttpFail(500, "failed to save token", core::Error(std::string(kNoLiveRow)));
  return c.JSON(200, boost::json::object{{"token", issued->token}});
}

core::Result<void> AuthHandler::RevokeToken(http::Context& c) const {
  if (middleware::UserID(c).empty()) return core::Refuse(middleware::kNoUser);
  auto n = setTokenHash(db_, middleware::UserID(c), "");
  if (!n) return core::HttpFail(500, "failed to revoke token", std::move(n.error()));
  if (*n == 0) return core::HttpFail(500, "failed to revoke token", core::Error(std::string(kNoLiveRow)));
  return c.NoContent(204);
}

void Register(http::Group& api, const Deps& deps) {
  auto h = std::make_shared<const AuthHandler>(deps.cfg, deps.db, deps.now);
  api.Post("/auth/logout", {Bind(h, &AuthHandler::Logout)});
  api.Get("/auth/me", {Bind(h, &AuthHandler::Me)});
  api.Put("/auth/me", {Bind(h, &AuthHandler::Rename)});
  api.Post("/auth/token", {Bind(h, &AuthHandler::CreateToken)});
  api.Delete("/auth/token", {Bind(h, &AuthHandler::RevokeToken)});
}

}  // namespace areas::auth
