// Who is calling: the authentication middleware for /api and typed readers
// of what it stores on the request.
//
//   api.Use(middleware::Auth(cfg, db));
//   ...
//   const middleware::Caller& who = middleware::CallerOf(c);
//   who.userID;                          // "" when the caller came by a signed link
//
// Credentials are tried in a fixed order: a signed media link ("st"), a
// "Bearer wkd_..." device token, any other "Bearer ..." as a personal API
// token, then the "wanderkin_session" cookie. A refusal answers 401
// {"error": <message>, "code": "UNAUTHORIZED"} and stops the chain.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/clock.h"
#include "database/database.h"
#include "http/context.h"

namespace middleware {

// How the caller proved who they are.
enum class TokenKind { None, SignedLink, Device, APIToken, Session };

// Who is calling, as the authentication middleware found it. A signed link
// carries no user; only device tokens carry a device.
struct Caller {
  std::string userID;
  std::string role;
  bool allowPaidAPI = false;
  std::string deviceTokenID;
  std::string deviceKind;
  TokenKind tokenKind = TokenKind::None;
};

inline constexpr std::string_view kSessionCookie = "wanderkin_session";

// Device kinds.
inline constexpr std::string_view kDeviceKindUser = "user";
inline constexpr std::string_view kDeviceKindMCP = "mcp";

// The authentication middleware. `now` is the clock for token expiry and
// the last-seen stamp. `cfg` must outlive the handler.
http::Handler Auth(const config::Config& cfg, database::Db db, core::Clock now = core::SystemNow);

// The caller of this request; an empty Caller before authentication.
const Caller& CallerOf(const http::Context& c);
void SetCaller(http::Context& c, Caller caller);

// Shorthands for single fields of CallerOf(c).
std::string UserID(const http::Context& c);
std::string UserRole(const http::Context& c);
bool AllowPaidAPI(const http::Context& c);
std::string DeviceKind(const http::Context& c);
std::string DeviceTokenID(const http::Context& c);

}  // namespace middleware
