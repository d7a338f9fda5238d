#include "middleware/guards.h"

#include "http/router.h"
#include "middleware/auth.h"
#include "middleware/pipeline.h"

namespace middleware {
namespace {

struct Refusal {
  std::string_view message;
  std::string_view code;
};

constexpr Refusal kAdminOnly{"admin only", "FORBIDDEN"};
constexpr Refusal kPaidAPI{"this feature uses a paid API \u2014 ask your backend admin to enable it",
                           "PAID_API_FORBIDDEN"};
constexpr Refusal kMCP{"AI connections cannot access this resource", "MCP_FORBIDDEN"};

http::Handler guard(bool (*allowed)(const http::Context&), Refusal refusal) {
  return http::Gate([allowed, refusal](http::Context& c) -> core::Result<void> {
    if (!allowed(c)) return WriteError(c, 403, refusal.message, refusal.code);
    return c.Next();
  });
}

}  // namespace

bool IsAdmin(const http::Context& c) { return UserRole(c) == kRoleAdmin; }
bool IsSharer(const http::Context& c) { return UserRole(c) == kRoleSharer; }
bool CanManageUsers(const http::Context& c) { return IsAdmin(c) || IsSharer(c); }
bool CanUsePaidAPI(const http::Context& c) {
  return CanManageUsers(c) || (UserRole(c) == kRoleMember && AllowPaidAPI(c));
}
bool IsMCPDevice(const http::Context& c) { return DeviceKind(c) == kDeviceKindMCP; }

http::Handler RequireAdmin() { return guard(IsAdmin, kAdminOnly); }
http::Handler RequirePaidAPI() { return guard(CanUsePaidAPI, kPaidAPI); }
http::Handler RequireHumanDevice() {
  return guard([](const http::Context& c) { return !IsMCPDevice(c); }, kMCP);
}

core::Result<void> WriteMCPForbidden(http::Context& c) { return WriteError(c, 403, kMCP.message, kMCP.code); }

}  // namespace middleware
