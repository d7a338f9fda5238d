/*
 * Defines role checks on the request's Caller and route guards built from them. The guard helper
 * pairs a predicate with a refusal and wraps them in http::Gate, which answers that refusal when
 * the predicate fails and runs the rest of the chain otherwise.
 */
#include "middleware/guards.h"

#include "http/router.h"
#include "middleware/auth.h"
#include "middleware/pipeline.h"

namespace middleware {
namespace {

constexpr core::Refusal kAdminOnly{403, "admin only", "FORBIDDEN"};
constexpr core::Refusal kPaidAPI{403, "this feature uses a paid API \u2014 ask your backend admin to enable it",
                                 "PAID_API_FORBIDDEN"};

// Takes a plain function pointer; capture-less lambdas, as in RequireHumanDevice, convert to it.
http::Handler guard(bool (*allowed)(const http::Context&), core::Refusal refusal) {
  return http::Gate([allowed, refusal](http::Context& c) -> core::Result<void> {
    if (!allowed(c)) return core::Refuse(refusal);
    return c.Next();
  });
}

}  // namespace

bool IsAdmin(const http::Context& c) { return CallerOf(c).role == kRoleAdmin; }
bool IsSharer(const http::Context& c) { return CallerOf(c).role == kRoleSharer; }
bool CanManageUsers(const http::Context& c) { return IsAdmin(c) || IsSharer(c); }
// Admins and sharers pass regardless of the flag, and members only with it; any other role, or the
// empty role of a signed link, never passes.
bool CanUsePaidAPI(const http::Context& c) {
  const Caller& who = CallerOf(c);
  return CanManageUsers(c) || (who.role == kRoleMember && who.allowPaidAPI);
}
// Callers without a device have an empty kind and so pass RequireHumanDevice.
bool IsMCPDevice(const http::Context& c) { return CallerOf(c).deviceKind == kDeviceKindMCP; }

http::Handler RequireAdmin() { return guard(IsAdmin, kAdminOnly); }
http::Handler RequirePaidAPI() { return guard(CanUsePaidAPI, kPaidAPI); }
http::Handler RequireHumanDevice() {
  return guard([](const http::Context& c) { return !IsMCPDevice(c); }, kMCPForbidden);
}

std::unexpected<core::Error> MCPForbidden() { return core::Refuse(kMCPForbidden); }

}  // namespace middleware
