#include "areas/auth/auth_handler.h"

#include <chrono>

#include "areas/common/bind.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "service/users.h"
#include "tokens/tokens.h"

namespace areas::auth {
namespace {

// Why a token change wrote nothing: the caller's user row is gone.
constexpr std::string_view kNoLiveRow = "the caller has no live user row";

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
  api.Post("/auth/token", {Bind(h, &AuthHandler::CreateToken)});
  api.Delete("/auth/token", {Bind(h, &AuthHandler::RevokeToken)});
}

}  // namespace areas::auth
