// Account roles and the route guards built on them. Guards sit between
// Auth and a route's handler and answer 403 themselves:
//
//   api.Put("/admin/settings", {middleware::RequireAdmin(), h.Update});
//   if (!middleware::CanManageUsers(c)) ...
#pragma once

#include <string_view>

#include "http/context.h"

namespace middleware {

inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleSharer = "sharer";
inline constexpr std::string_view kRoleMember = "member";

bool IsAdmin(const http::Context& c);
bool IsSharer(const http::Context& c);
// An admin or a sharer.
bool CanManageUsers(const http::Context& c);
// Whether the caller may use features that cost money per call: admins,
// sharers, and members given the permission.
bool CanUsePaidAPI(const http::Context& c);
// Whether the caller is an AI-connection device token.
bool IsMCPDevice(const http::Context& c);

// 403 {"error": "admin only", "code": "FORBIDDEN"} unless IsAdmin.
http::Handler RequireAdmin();
// 403 "PAID_API_FORBIDDEN" unless CanUsePaidAPI.
http::Handler RequirePaidAPI();
// 403 "MCP_FORBIDDEN" for AI-connection devices; everyone else passes.
http::Handler RequireHumanDevice();

// A request that needs a user but came without one (a signed media link).
inline constexpr core::Refusal kNoUser{401, "unauthorized", "UNAUTHORIZED"};

// The MCP_FORBIDDEN refusal, for handlers that refuse AI connections inline.
inline constexpr core::Refusal kMCPForbidden{403, "AI connections cannot access this resource", "MCP_FORBIDDEN"};
std::unexpected<core::Error> MCPForbidden();

}  // namespace middleware
