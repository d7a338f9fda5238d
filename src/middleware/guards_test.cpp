/*
 * Tests the guards and role checks in middleware/guards.h. run() serves one GET /x through a
 * router whose first handler installs a middleware::Caller built from the test's Caller, then the
 * guard under test, then a route that answers 200 "ok". The matrix runs each case through all
 * three guards, expecting either "ok" or a 403 with that guard's exact JSON body. It then checks
 * IsAdmin, IsSharer and CanManageUsers on a context that holds only the role.
 */
#include "middleware/guards.h"

#include <gtest/gtest.h>

#include "http/router.h"
#include "middleware/auth.h"

namespace middleware {
namespace {

// The test's own description of a caller. Inside this namespace it hides middleware::Caller, which
// is why run() writes the real type qualified.
struct Caller {
  const char* role;  // nullptr: no values at all (a signed link)
  bool paid;
  const char* device;  // nullptr: not a device token
};

struct Answer {
  int status;
  std::string body;
};

Answer run(const http::Handler& guard, const Caller& who) {
  http::Router r;
  r.Use([&](http::Context& c) {
    middleware::Caller caller;
    // A null role leaves every user value at its default. The device values are set separately, so
    // a device token can come with or without a role.
    if (who.role) {
      caller.userID = "u1";
      caller.role = who.role;
      caller.allowPaidAPI = who.paid;
    }
    if (who.device) {
      caller.deviceKind = who.device;
      caller.deviceTokenID = "d1";
    }
    // The caller is set before c.Next() so that the guard, which runs next, can read it.
    SetCaller(c, std::move(caller));
    return c.Next();
  });
  r.Get("/x", {guard, [](http::Context& c) { return c.Send(200, "text/plain", "ok"); }});
  http::Context c(r, http::IncomingRequest{.method = "GET", .target = "/x"});
  r.Serve(c);
  return {c.StatusCode(), c.GetResponse().body};
}

const std::string kAdminOnly = R"({"error":"admin only","code":"FORBIDDEN"})";
const std::string kPaid =
    "{\"error\":\"this feature uses a paid API \xE2\x80\x94 ask your backend admin to enable it\","
    "\"code\":\"PAID_API_FORBIDDEN\"}";
const std::string kMCP = R"({"error":"AI connections cannot access this resource","code":"MCP_FORBIDDEN"})";

TEST(Guards, MatrixByRolePermissionAndDeviceKind) {
  struct Case {
    Caller who;
    bool admin, paid, human;  // which guards pass
    bool isAdmin, isSharer, canManage;
  } cases[] = {
      {{"admin", false, nullptr}, true, true, true, true, false, true},
      {{"sharer", false, nullptr}, false, true, true, false, true, true},
      {{"member", true, nullptr}, false, true, true, false, false, false},
      {{"member", false, nullptr}, false, false, true, false, false, false},
      {{"guest", true, nullptr}, false, false, true, false, false, false},  // unknown role, even with the flag
      {{"Admin", false, nullptr}, false, false, true, false, false, false},  // roles are exact
      {{"", true, nullptr}, false, false, true, false, false, false},
      {{nullptr, false, nullptr}, false, false, true, false, false, false},  // signed link: no values
      {{"admin", false, "user"}, true, true, true, true, false, true},
      {{"admin", false, "mcp"}, true, true, false, true, false, true},
      {{"member", true, "mcp"}, false, true, false, false, false, false},
      {{"member", false, "MCP"}, false, false, true, false, false, false},  // kinds are exact
  };
  for (const auto& tc : cases) {
    std::string name = std::string(tc.who.role ? tc.who.role : "(none)") + (tc.who.paid ? "+paid" : "") + "/" +
                       (tc.who.device ? tc.who.device : "-");
    // Each case runs through all three guards on a fresh router. A passing guard must reach the
    // route's "ok"; a refusing one must give 403 and its own body, byte for byte.
    for (auto [guard, passes, body] : {std::tuple{RequireAdmin(), tc.admin, kAdminOnly},
                                       std::tuple{RequirePaidAPI(), tc.paid, kPaid},
                                       std::tuple{RequireHumanDevice(), tc.human, kMCP}}) {
      auto got = run(guard, tc.who);
      EXPECT_EQ(got.status, passes ? 200 : 403) << name;
      EXPECT_EQ(got.body, passes ? "ok" : body) << name;
    }
    // This context holds only the role, with no paid flag and no device, so these three checks
    // depend on the role alone. A null role sets nothing at all.
    http::Router r;
    http::Context c(r, http::IncomingRequest{});
    if (tc.who.role) SetCaller(c, middleware::Caller{.role = tc.who.role});
    EXPECT_EQ(IsAdmin(c), tc.isAdmin) << name;
    EXPECT_EQ(IsSharer(c), tc.isSharer) << name;
    EXPECT_EQ(CanManageUsers(c), tc.canManage) << name;
  }
}

// With no SetCaller call, every getter falls back to empty text or false rather than failing.
TEST(Guards, MissingValuesReadAsEmpty) {
  http::Router r;
  http::Context c(r, http::IncomingRequest{});
  EXPECT_EQ(UserID(c), "");
  EXPECT_EQ(UserRole(c), "");
  EXPECT_FALSE(AllowPaidAPI(c));
  EXPECT_EQ(DeviceKind(c), "");
  EXPECT_EQ(DeviceTokenID(c), "");
}

}  // namespace
}  // namespace middleware
