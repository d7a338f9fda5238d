// Authentication end to end: the real router with the error handler, Auth on
// /api and the /api/auth routes, on SQLite and PostgreSQL.
#include "areas/auth/auth_handler.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "database/testing.h"
#include "http/server.h"
#include "support/http_client.h"
#include "mediasign/mediasign.h"
#include "middleware/auth.h"
#include "middleware/pipeline.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "crypto/primitives.h"
#include "tokens/jwt.h"
#include "tokens/tokens.h"

namespace areas::auth {
namespace {

namespace json = boost::json;
using std::chrono::seconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixed instant of 1,750,000,000 seconds that now_ starts from; the cookie claims below are
// written against it, so 1750000060 is kNow plus 60 s and 1750000000 is kNow exactly.
const auto kNow = std::chrono::system_clock::time_point(seconds(1'750'000'000));
// The same secret goes into the config and into cookieFor and rawJWT, so cookies minted here
// verify through Auth unless a case passes another secret on purpose.
const std::string kJWTSecret = "jwt-secret-for-tests";
// Shared by the config and every mediasign::Sign call, so a signed link made in a test is one Auth
// accepts when its path and time fit.
const std::string kMediaSecret(64, 'c');

// One served request: status, body and the Set-Cookie header, which is empty when the handler set
// none, as the stale logout case relies on.
struct Reply {
  int status = 0;
  std::string body;
  std::string setCookie;
  json::object JSON() const {
    // boost::json::parse throws on a body that is not JSON at all; a JSON value that is not an
    // object gives an empty object instead.
    json::value v = json::parse(body);
    return v.is_object() ? v.as_object() : json::object{};
  }
};

// The exact 401 body the error handler writes, so comparing whole strings also pins the key order
// and the UNAUTHORIZED code; the message is spliced in unescaped, so it must hold no quotes.
std::string errorBody(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","code":"UNAUTHORIZED"})";
}

// A full Cookie header value: the session cookie name and an HS256 token over the raw claims text,
// so each case controls sub, exp and nbf exactly.
std::string cookieFor(std::string_view claims, std::string_view secret = kJWTSecret) {
  return "wanderkin_session=" + tokens::SignHS256(claims, secret);
}

// Builds header.claims.signature by hand, always signing with HMAC-SHA256 whatever the header
// says, so a token can name HS512 while carrying a signature made with the real secret.
std::string rawJWT(std::string_view header, std::string_view claims) {
  std::string input = crypto::Base64URLEncode(header) + "." + crypto::Base64URLEncode(claims);
  return input + "." + crypto::Base64URLEncode(crypto::HmacSha256(kJWTSecret, input));
}

// Parameterised by database engine; every test starts from a freshly migrated database and a
// router built around the fixture's clock.
class AuthTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // An engine that is not available marks the test skipped; stopping here avoids migrating a
    // database that is not there.
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
    auto cfg = std::make_shared<config::Config>();
    cfg->JWTSecret = kJWTSecret;
    cfg->MediaURLSecret = kMediaSecret;
    // Secure cookies, so the cleared logout cookie carries the secure flag; LogoutClearsTheCookie
    // rebuilds with it off to see the flag go.
    cfg->CookieSecure = true;
    cfg_ = cfg;
    build(cfg_);
  }

  // Wires a fresh router: the error handler, Auth on /api, the auth routes and two echo routes;
  // Auth and the handlers read now_ through lambdas capturing this, so a test moves time by
  // assigning now_ without rebuilding.
  void build(std::shared_ptr<const config::Config> cfg) {
    built_ = cfg;  // the routes keep a reference to it
    router_ = std::make_unique<http::Router>();
    router_->SetErrorHandler(middleware::ErrorHandler);
    auto api = router_->MakeGroup("/api");
    // The clock lambda is read on each request, which lets the expiry and last-seen checks step
    // now_ between calls.
    api.Use(middleware::Auth(*cfg, db_, [this] { return now_; }));
    Register(api, Deps{.db = db_, .cfg = *cfg, .now = [this] { return now_; }});
    // Echoes what Auth stored, for the matrix.
    auto echo = [](http::Context& c) -> core::Result<void> {
      // Answers with every value Auth stored on the context, so the matrix sees whom and as what
      // kind of credential a request was judged.
      return c.JSON(200, json::object{{"user_id", middleware::UserID(c)},
                                      {"role", middleware::UserRole(c)},
                                      {"paid", middleware::AllowPaidAPI(c)},
                                      {"kind", middleware::DeviceKind(c)},
                                      {"device", middleware::DeviceTokenID(c)}});
    };
    // A photo file route so signed links have a path to match; a link signed for it must fail on
    // /api/whoami or another photo because the signature covers the path.
    api.Get("/photos/:id/file", {echo});
    api.Get("/whoami", {echo});
  }

  // Serves the request in process through the router, with no socket; headers are added in the
  // order given, which the cookie and bearer combination cases use.
  Reply call(std::string method, std::string target, const Headers& headers = {}, std::string body = "") {
    http::IncomingRequest req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.body = std::move(body);
    for (const auto& [k, v] : headers) req.headers.Add(k, v);
    http::Context c(*router_, std::move(req));
    router_->Serve(c);
    return {c.StatusCode(), c.GetResponse().body, std::string(c.GetResponse().headers.Get("Set-Cookie"))};
  }

  // Creates the user through the model and, when asked, deletes it; EXPECT rather than ASSERT is
  // needed because gtest's ASSERT macros only work in functions returning void.
  model::User user(std::string name, std::string role, bool active = true, bool deleted = false) {
    model::User u;
    u.Name = name;
    u.Email = name + "@example.com";
    u.Role = std::move(role);
    u.IsActive = active;
    u.PasswordHash = "$2b$10$secret-hash";
    EXPECT_TRUE(model::Create(db_, u));
    if (deleted) {
      EXPECT_TRUE(model::Delete(db_, u));
    }
    return u;
  }

  // Stores only the hash and hands back the plaintext, as a real client would hold it; the result
  // of NewAPIToken is dereferenced unchecked.
  std::string apiToken(model::User& u) {
    auto t = tokens::NewAPIToken();
    // Straight SQL: soft-deleted users are out of the model's reach.
    EXPECT_TRUE(db_.Exec("UPDATE users SET api_token_hash = ? WHERE id = ?", t->hash, u.ID));
    return t->token;
  }

  // Creates a device row of the given kind, optionally revoked, and returns its plaintext token
  // with the row id; RevokedAt is stamped with the wall clock, not the fixture's now_.
  std::pair<std::string, std::string> deviceToken(const model::User& u, std::string kind = "user",
                                                  bool revoked = false) {
    auto t = tokens::NewDeviceToken();
    model::DeviceToken d;
    d.UserID = u.ID;
    d.Name = "phone";
    d.Kind = std::move(kind);
    d.TokenHash = t->hash;
    if (revoked) d.RevokedAt = core::Time::Now();
    EXPECT_TRUE(model::Create(db_, d));
    return {t->token, d.ID};
  }

  // The config SetUp made; LogoutClearsTheCookie copies it to build a variant with insecure
  // cookies.
  std::shared_ptr<const config::Config> cfg_;
  std::shared_ptr<const config::Config> built_;
  std::unique_ptr<http::Router> router_;
  // The time Auth and the handlers see; tests change it between calls.
  std::chrono::system_clock::time_point now_ = kNow;
};

// Each case is one GET through Auth: a refusal must be a 401 with exactly that message, otherwise
// the echo must name the expected user and credential kind.
TEST_P(AuthTest, CredentialMatrix) {
  auto admin = user("admin", "admin");
  auto member = user("member", "member");
  auto inactive = user("inactive", "member", false);
  auto deleted = user("deleted", "member", true, true);
  // Tokens also go to the inactive and the deleted user, so their refusals show Auth checks the
  // user's state and not just the hash.
  std::string adminAPI = apiToken(admin);
  std::string inactiveAPI = apiToken(inactive);
  std::string deletedAPI = apiToken(deleted);
  auto [memberDevice, memberDeviceID] = deviceToken(member);
  auto [revokedDevice, revokedID] = deviceToken(member, "user", true);
  auto [inactiveDevice, inactiveDeviceID] = deviceToken(inactive);
  auto [deletedDevice, deletedDeviceID] = deviceToken(deleted);
  // The admin cookie expires 60 s after kNow and so is valid; the member cookie has no exp at all.
  const std::string adminCookie = cookieFor(R"({"sub":")" + admin.ID + R"(","exp":1750000060})");
  const std::string memberCookie = cookieFor(R"({"sub":")" + member.ID + R"("})");

  const std::string photo = "/api/photos/p1/file";
  const std::string st = mediasign::Sign(kMediaSecret, photo, seconds(10), kNow);  // valid through kNow + 10 s
  // Upper-casing the whole link, hex digits included, must make it fail, as the upper-case hex
  // case expects.
  std::string upperST = st;
  for (auto& ch : upperST) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Signed 2 s before kNow for 1 s, so it lapsed a second before the first request.
  const auto expiredST = mediasign::Sign(kMediaSecret, photo, seconds(1), kNow - seconds(2));

  // An empty token still yields "Bearer " with its trailing space, which the empty bearer case
  // refuses as an invalid API token.
  auto bearer = [](std::string token) { return std::pair<std::string, std::string>{"Authorization", "Bearer " + token}; };
  auto cookie = [](std::string c) { return std::pair<std::string, std::string>{"Cookie", c}; };

  // A non-empty refusal means a 401 with that message is expected; otherwise who and kind are what
  // the echo must show.
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
    std::string who;  // the user the request is judged as ("" for a signed link)
    std::string refusal;
    // Only the device token case sets a kind; every other credential leaves the echoed kind empty.
    std::string kind = "";
  } cases[] = {
      {"no credentials", "/api/whoami", {}, "", "not logged in"},
      // Personal API tokens.
      {"api token", "/api/whoami", {bearer(adminAPI)}, admin.ID, ""},
      {"api token unknown", "/api/whoami", {bearer("wk_" + std::string(64, '0'))}, "", "invalid API token"},
      {"api token without prefix", "/api/whoami", {bearer("abc")}, "", "invalid API token"},
      {"api token prefix only", "/api/whoami", {bearer("wk_")}, "", "invalid API token"},
      {"empty bearer", "/api/whoami", {bearer("")}, "", "invalid API token"},
      {"api token with a second space", "/api/whoami", {bearer(" " + adminAPI)}, "", "invalid API token"},
      {"api token user inactive", "/api/whoami", {bearer(inactiveAPI)}, "", "invalid API token"},
      {"api token user deleted", "/api/whoami", {bearer(deletedAPI)}, "", "invalid API token"},
      {"lower-case scheme falls to the cookie", "/api/whoami", {{"Authorization", "bearer " + adminAPI}}, "",
       "not logged in"},
      {"lower-case scheme with a cookie", "/api/whoami",
       {{"Authorization", "bearer " + adminAPI}, cookie(memberCookie)}, member.ID, ""},
      // Device tokens.
      {"device token", "/api/whoami", {bearer(memberDevice)}, member.ID, "", "user"},
      {"device token revoked", "/api/whoami", {bearer(revokedDevice)}, "", "invalid device token"},
      {"api token behind the device prefix", "/api/whoami", {bearer("wkd_" + adminAPI.substr(3))}, "",
       "invalid device token"},
      {"device token as api token", "/api/whoami", {bearer(memberDevice.substr(1))}, "", "invalid API token"},
      {"device token user inactive", "/api/whoami", {bearer(inactiveDevice)}, "", "invalid device token"},
      {"device token user deleted", "/api/whoami", {bearer(deletedDevice)}, "", "invalid device token"},
      // Bearer and cookie together: the bearer alone decides.
      {"bearer wins over cookie", "/api/whoami", {bearer(adminAPI), cookie(memberCookie)}, admin.ID, ""},
      {"bad bearer with good cookie", "/api/whoami", {bearer("wk_nope"), cookie(memberCookie)}, "",
       "invalid API token"},
      {"bad device with good cookie", "/api/whoami", {bearer(revokedDevice), cookie(memberCookie)}, "",
       "invalid device token"},
      // Session cookies.
      {"cookie", "/api/whoami", {cookie(adminCookie)}, admin.ID, ""},
      {"cookie among others", "/api/whoami", {cookie("a=1; " + adminCookie + "; b=2")}, admin.ID, ""},
      {"cookie empty", "/api/whoami", {cookie("wanderkin_session=")}, "", "not logged in"},
      {"other cookie only", "/api/whoami", {cookie("theme=dark")}, "", "not logged in"},
      {"cookie garbage", "/api/whoami", {cookie("wanderkin_session=abc")}, "", "invalid session"},
      {"cookie wrong secret", "/api/whoami", {cookie(cookieFor(R"({"sub":")" + admin.ID + R"("})", "x"))}, "",
       "invalid session"},
      {"cookie expired at its second", "/api/whoami",
       {cookie(cookieFor(R"({"sub":")" + admin.ID + R"(","exp":1750000000})"))}, "", "invalid session"},
      {"cookie not valid yet", "/api/whoami",
       {cookie(cookieFor(R"({"sub":")" + admin.ID + R"(","nbf":1750000001})"))}, "", "invalid session"},
      {"cookie valid from now", "/api/whoami",
       {cookie(cookieFor(R"({"sub":")" + admin.ID + R"(","nbf":1750000000})"))}, admin.ID, ""},
      {"cookie without subject", "/api/whoami", {cookie(cookieFor(R"({"exp":1750000060})"))}, "", "invalid session"},
      {"cookie alg none", "/api/whoami",
       {cookie("wanderkin_session=" + crypto::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." +
               crypto::Base64URLEncode(R"({"sub":")" + admin.ID + R"("})") + ".")},
       "", "invalid session"},
      {"cookie alg HS512", "/api/whoami",
       {cookie("wanderkin_session=" + rawJWT(R"({"alg":"HS512","typ":"JWT"})", R"({"sub":")" + admin.ID + R"("})"))},
       "", "invalid session"},
      {"cookie unknown user", "/api/whoami", {cookie(cookieFor(R"({"sub":"00000000-0000-4000-8000-000000000000"})"))},
       "", "invalid session"},
      {"cookie subject not an id", "/api/whoami", {cookie(cookieFor(R"({"sub":"x' OR 1=1 --"})"))}, "",
       "invalid session"},
      {"cookie user inactive", "/api/whoami", {cookie(cookieFor(R"({"sub":")" + inactive.ID + R"("})"))}, "",
       "invalid session"},
      {"cookie user deleted", "/api/whoami", {cookie(cookieFor(R"({"sub":")" + deleted.ID + R"("})"))}, "",
       "invalid session"},
      // Signed media links.
      {"signed link", photo + "?st=" + st, {}, "", ""},
      {"signed link with another query", photo + "?size=thumb&st=" + st, {}, "", ""},
      {"signed link on another photo", "/api/photos/p2/file?st=" + st, {}, "", "not logged in"},
      {"signed link on another path", "/api/whoami?st=" + st, {}, "", "not logged in"},
      {"signed link after expiry", photo + "?st=" + expiredST, {}, "", "not logged in"},
      {"signed link upper-case hex", photo + "?st=" + upperST, {}, "", "not logged in"},
      {"bad signed link with bearer", photo + "?st=1.x", {bearer(adminAPI)}, admin.ID, ""},
      {"signed link wins over a bad bearer", photo + "?st=" + st, {bearer("wk_nope")}, "", ""},
  };
  for (const auto& tc : cases) {
    auto got = call("GET", tc.target, tc.headers);
    if (!tc.refusal.empty()) {
      EXPECT_EQ(got.status, 401) << tc.name;
      EXPECT_EQ(got.body, errorBody(tc.refusal)) << tc.name;
      continue;
    }
    // ASSERT stops at the first unexpected status, so the JSON reads below never run on an error
    // body.
    ASSERT_EQ(got.status, 200) << tc.name << ": " << got.body;
    auto values = got.JSON();
    EXPECT_EQ(values["user_id"].as_string(), tc.who) << tc.name;
    EXPECT_EQ(values["kind"].as_string(), tc.kind) << tc.name;
    // A signed link is judged as nobody, so the role must be empty too.
    if (tc.who.empty()) {
      EXPECT_EQ(values["role"].as_string(), "") << tc.name;  // signed links carry no values
    }
    // Only the one device case sets a kind, so its echoed device id must be the member's unrevoked
    // device.
    if (!tc.kind.empty()) {
      EXPECT_EQ(values["device"].as_string(), memberDeviceID) << tc.name;
    }
  }

  // After its expiry second the same link fails; during it, it still opens.
  now_ = kNow + seconds(10) + std::chrono::milliseconds(999);
  // At 10.999 s past kNow the 10 s link still opens, so expiry is judged to the whole second; one
  // millisecond later, at 11 s, it is refused.
  EXPECT_EQ(call("GET", photo + "?st=" + st).status, 200);
  now_ = kNow + seconds(11);
  EXPECT_EQ(call("GET", photo + "?st=" + st).status, 401);
}

TEST_P(AuthTest, DeviceTokenStampsLastSeenAtMostEveryFiveMinutes) {
  auto member = user("member", "member");
  auto [token, id] = deviceToken(member);
  // Reads the column back as whole seconds, or nullopt while it is empty; the init-capture copies
  // the id into the lambda.
  auto lastSeen = [&, id = id] {
    auto row = db_.QueryOne("SELECT last_seen_at FROM device_tokens WHERE id = ?", id);
    auto t = row->Get<std::optional<core::Time>>(0);
    return t && *t ? std::optional<std::int64_t>((*t)->UnixMicros() / 1'000'000) : std::nullopt;
  };
  const Headers h = {{"Authorization", "Bearer " + token}};
  const std::int64_t base = 1'750'000'000;

  // A new device starts with no last-seen time.
  ASSERT_FALSE(lastSeen());
  ASSERT_EQ(call("GET", "/api/whoami", h).status, 200);
  EXPECT_EQ(lastSeen(), base);  // never seen: stamped
  // Exactly 300 s later the stamp is left alone: only a gap longer than five minutes rewrites it.
  now_ = kNow + seconds(300);
  ASSERT_EQ(call("GET", "/api/whoami", h).status, 200);
  EXPECT_EQ(lastSeen(), base);  // exactly 5 minutes: not yet
  // At 301 s the stamp moves to that request's time, base plus 301.
  now_ = kNow + seconds(301);
  ASSERT_EQ(call("GET", "/api/whoami", h).status, 200);
  EXPECT_EQ(lastSeen(), base + 301);

  // A user deactivated later loses the device even though it is not revoked.
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, member.ID));
  // Deactivation is written straight to the row; the unrevoked device is then refused with the
  // device token message.
  EXPECT_EQ(call("GET", "/api/whoami", h).body, errorBody("invalid device token"));
}

// Without credentials Auth refuses before Me runs; with a cookie the answer must hold the listed
// keys only.
TEST_P(AuthTest, MeAnswersTheUserWithoutHiddenFields) {
  EXPECT_EQ(call("GET", "/api/auth/me").body, errorBody("not logged in"));
  EXPECT_EQ(call("GET", "/api/auth/me").status, 401);

  auto admin = user("admin", "admin");
  apiToken(admin);
  // Both an identity hash and an API token hash are now set on the row, so their absence from the
  // key list shows they are not sent.
  ASSERT_TRUE(db_.Exec("UPDATE users SET identity_hash = 'ih' WHERE id = ?", admin.ID));
  auto got = call("GET", "/api/auth/me", {{"Cookie", cookieFor(R"({"sub":")" + admin.ID + R"("})")}});
  ASSERT_EQ(got.status, 200) << got.body;
  auto body = got.JSON();
  // Keys are collected in answer order, so the comparison pins both which fields appear and their
  // order.
  std::vector<std::string> keys;
  for (const auto& kv : body) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "email", "role", "is_guest", "allow_paid_api", "is_active",
                                            "preferences", "created_at", "updated_at"}));
  EXPECT_EQ(body["id"].as_string(), admin.ID);
  EXPECT_EQ(body["role"].as_string(), "admin");
  EXPECT_EQ(body["preferences"], json::object{});
  // The answer is the model's own JSON form of the row.
  EXPECT_EQ(json::value(body), json::value(model::ToJSON(*model::FindByID<model::User>(db_, admin.ID))));

  // A signed link carries no user: the route answers 404.
  std::string st = mediasign::Sign(kMediaSecret, "/api/auth/me", seconds(60), kNow);
  // The link passes Auth with no user, and Me answers 404 on its empty user id, with the generic
  // HTTP_404 code.
  got = call("GET", "/api/auth/me?st=" + st);
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, R"({"error":"user not found","code":"HTTP_404"})");
  // Nor can it mint or drop a token that would belong to nobody: no user, no entry.
  st = mediasign::Sign(kMediaSecret, "/api/auth/token", seconds(60), kNow);
  // The token routes answer a user-less request with the plain unauthorized refusal, for both
  // minting and revoking.
  for (const char* method : {"POST", "DELETE"}) {
    got = call(method, "/api/auth/token?st=" + st);
    EXPECT_EQ(got.status, 401) << method;
    EXPECT_EQ(got.body, R"({"error":"unauthorized","code":"UNAUTHORIZED"})") << method;
  }
}

TEST_P(AuthTest, PersonalTokenLifecycle) {
  auto admin = user("admin", "admin");
  const Headers byCookie = {{"Cookie", cookieFor(R"({"sub":")" + admin.ID + R"("})")}};
  auto before = model::FindByID<model::User>(db_, admin.ID);

  // A second later than the user's creation, so the token write can be seen to move UpdatedAt no
  // earlier than it was.
  now_ += seconds(1);
  auto first = call("POST", "/api/auth/token", byCookie);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string token1 = std::string(first.JSON()["token"].as_string());
  // 67 characters: the three-character prefix plus 64.
  EXPECT_EQ(token1.size(), 67u);
  EXPECT_TRUE(token1.starts_with("wk_"));
  auto after = model::FindByID<model::User>(db_, admin.ID);
  // Only the hash is stored, and it is what HashToken gives for the plaintext returned once.
  EXPECT_EQ(after->APITokenHash, tokens::HashToken(token1));
  EXPECT_GE(after->UpdatedAt.instant, before->UpdatedAt.instant);
  EXPECT_EQ(call("GET", "/api/auth/me", {{"Authorization", "Bearer " + token1}}).status, 200);

  // A new token replaces the old one at once.
  std::string token2 = std::string(call("POST", "/api/auth/token", byCookie).JSON()["token"].as_string());
  EXPECT_NE(token1, token2);
  // The user row holds one hash, so minting a second token makes the first one invalid at once.
  EXPECT_EQ(call("GET", "/api/auth/me", {{"Authorization", "Bearer " + token1}}).body, errorBody("invalid API token"));
  EXPECT_EQ(call("GET", "/api/auth/me", {{"Authorization", "Bearer " + token2}}).status, 200);

  // Revoking works with the token itself.
  auto revoked = call("DELETE", "/api/auth/token", {{"Authorization", "Bearer " + token2}});
  EXPECT_EQ(revoked.status, 204);
  EXPECT_EQ(revoked.body, "");
  EXPECT_EQ(call("GET", "/api/auth/me", {{"Authorization", "Bearer " + token2}}).body, errorBody("invalid API token"));
  EXPECT_EQ(model::FindByID<model::User>(db_, admin.ID)->APITokenHash, "");
}

TEST_P(AuthTest, RenameSetsOnlyTheCallersName) {
  auto ann = user("ann", "member");
  auto bob = user("bob", "admin");
  auto [phone, phoneID] = deviceToken(ann);
  // A user-kind device token, so the rename runs with a device credential rather than a cookie.
  const Headers h = {{"Authorization", "Bearer " + phone}, {"Content-Type", "application/json"}};
  auto name = [&](const model::User& u) { return model::FindByID<model::User>(db_, u.ID)->Name; };
  auto body = [](const std::string& n) { return json::serialize(json::object{{"name", n}}); };

  const std::string hundred = std::string(98, 'a') + "\u00e9\u00e9";  // 100 characters in 102 bytes
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the stored name, or the error
  } cases[] = {
      {body("  Ann Lee\t"), 200, "Ann Lee"},
      {body("\u5f35\u5c0f\u660e"), 200, "\u5f35\u5c0f\u660e"},
      {body(hundred), 200, hundred},
      {body(std::string(101, 'a')), 400, "name is too long (at most 100 characters)"},
      {body(std::string(5000, 'a')), 400, "name is too long (at most 100 characters)"},
      {body(" \n "), 400, "name is required"},
      {"{}", 400, "name is required"},
      {R"({"name":7})", 400, "invalid request body"},
      {R"(["Ann"])", 400, "invalid request body"},
  };
  // The name is read before each request so a refused body can be shown to leave the stored name
  // untouched.
  for (const auto& tc : cases) {
    std::string before = name(ann);
    auto got = call("PUT", "/api/auth/me", h, tc.body);
    ASSERT_EQ(got.status, tc.status) << tc.body << ": " << got.body;
    if (tc.status != 200) {
      // A body that is not an object, or a name that is not a string, is refused with the generic
      // body message rather than the name rules.
      EXPECT_EQ(got.JSON()["error"].as_string(), tc.answer) << tc.body;
      EXPECT_EQ(name(ann), before) << "a refused name changes nothing: " << tc.body;
      continue;
    }
    EXPECT_EQ(name(ann), tc.answer) << tc.body;
    // The answer is the record GET /api/auth/me gives.
    EXPECT_EQ(got.body, call("GET", "/api/auth/me", h).body) << tc.body;
  }
  // Renames go by the caller's id only, so another user's row keeps its name.
  EXPECT_EQ(name(bob), "bob") << "only the caller's row";

  // A signed link carries no user to rename.
  std::string st = mediasign::Sign(kMediaSecret, "/api/auth/me", seconds(60), kNow);
  // A signed link passes Auth without a user, and Rename refuses it with 401 before reading
  // anything.
  EXPECT_EQ(call("PUT", "/api/auth/me?st=" + st, {{"Content-Type", "application/json"}}, body("x")).status, 401);
}

// A device of kind mcp is refused with 403 and nothing is stored; a user-kind device of the same
// user may still mint a token.
TEST_P(AuthTest, AIConnectionCannotMintAPersonalToken) {
  auto admin = user("admin", "admin");
  auto [mcp, mcpID] = deviceToken(admin, "mcp");
  auto got = call("POST", "/api/auth/token", {{"Authorization", "Bearer " + mcp}});
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body, R"({"error":"AI connections cannot access this resource","code":"MCP_FORBIDDEN"})");
  EXPECT_EQ(model::FindByID<model::User>(db_, admin.ID)->APITokenHash, "");

  auto [phone, phoneID] = deviceToken(admin, "user");
  EXPECT_EQ(call("POST", "/api/auth/token", {{"Authorization", "Bearer " + phone}}).status, 200);
}

TEST_P(AuthTest, LogoutClearsTheCookie) {
  auto admin = user("admin", "admin");
  const Headers h = {{"Cookie", cookieFor(R"({"sub":")" + admin.ID + R"("})")}};
  auto got = call("POST", "/api/auth/logout", h);
  EXPECT_EQ(got.status, 204);
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(got.setCookie,
            "wanderkin_session=; path=/; expires=Sun, 15 Jun 2025 14:06:40 GMT; HttpOnly; secure; SameSite=Lax")
      << "expiry one hour before now";

  // A stale cookie is refused before anything is cleared.
  auto stale = call("POST", "/api/auth/logout", {{"Cookie", cookieFor(R"({"sub":")" + admin.ID + R"(","exp":1})")}});
  // A cookie that expired at second 1 is refused by Auth with 401, so the logout handler never
  // runs and no cookie is cleared.
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.body, errorBody("invalid session"));
  EXPECT_EQ(stale.setCookie, "");

  // A copy of the config with insecure cookies; build swaps in a router over it while cfg_ still
  // holds the original.
  auto plain = std::make_shared<config::Config>(*cfg_);
  plain->CookieSecure = false;
  build(plain);
  EXPECT_EQ(call("POST", "/api/auth/logout", h).setCookie.find("secure"), std::string::npos);
}

// Same router behind a real listener: port "0" lets the system choose a free port, which Port
// reports for the client.
TEST_P(AuthTest, OverARealSocket) {
  auto admin = user("admin", "admin");
  http::Server server(*router_);
  ASSERT_TRUE(server.Listen("127.0.0.1", "0"));
  std::thread serving([&] { (void)server.Run(); });

  auto none = testsupport::Request(server.Port(), "GET", "/api/auth/me");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, errorBody("not logged in"));
  auto me = testsupport::Request(server.Port(), "GET", "/api/auth/me",
                                 {{"Cookie", cookieFor(R"({"sub":")" + admin.ID + R"("})")}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(json::parse(me.body).at("id").as_string(), admin.ID);

  // Shutdown is given a one-second bound and the serving thread is joined before the fixture's
  // database goes away.
  server.Shutdown(std::chrono::seconds(1));
  serving.join();
}

// Runs every test once per engine, each named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, AuthTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::auth
