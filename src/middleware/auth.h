// Who is calling: the authentication middleware for /api and typed readers
// of what it stores on the request.
//
//   api.Use(middleware::Auth(cfg, db));
//   ...
//   auto uid = middleware::UserID(c);   // "" when the caller came by a signed link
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
#include "database/database.h"
#include "http/context.h"

namespace middleware {

// Per-request value keys.
inline constexpr std::string_view kUserIDKey = "user_id";
inline constexpr std::string_view kUserRoleKey = "userRole";
inline constexpr std::string_view kAllowPaidAPIKey = "allowPaidAPI";
inline constexpr std::string_view kDeviceKindKey = "deviceKind";
inline constexpr std::string_view kDeviceTokenIDKey = "deviceTokenID";

inline constexpr std::string_view kSessionCookie = "wanderkin_session";

// Device kinds.
inline constexpr std::string_view kDeviceKindUser = "user";
inline constexpr std::string_view kDeviceKindMCP = "mcp";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The authentication middleware. `now` is the clock for token expiry and
// the last-seen stamp.
http::Handler Auth(std::shared_ptr<const config::Config> cfg, database::Db db,
                   Clock now = [] { return std::chrono::system_clock::now(); });

// The per-request values; a missing one reads as "" or false.
std::string UserID(const http::Context& c);
std::string UserRole(const http::Context& c);
bool AllowPaidAPI(const http::Context& c);
std::string DeviceKind(const http::Context& c);
std::string DeviceTokenID(const http::Context& c);

}  // namespace middleware
