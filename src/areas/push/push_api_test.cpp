// The push endpoints through the real server on both engines, with a fake
// push service over TLS standing in for the browser's.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "crypto/primitives.h"
#include "model/model.h"
#include "support/api_test.h"
#include "support/fake_push.h"
#include "vapidkeys/vapidkeys.h"

namespace areas::push {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// Returns the string's text, or an empty string for any non-string value, so an odd field simply
// compares unequal.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// Adds helpers for paired devices, subscription bodies and row counts on top of ApiTest's server
// and database.
class PushApi : public testsupport::ApiTest {
 protected:
  // A paired device of the user: its token authenticates as that user.
  Caller pair(const Caller& user, const std::string& kind = "user") {
    // Mints a random token, stores only its SHA-256 hash in a device row, and hands the raw token
    // back so calls authenticate as that device.
    auto raw = crypto::RandomBytes(32);
    EXPECT_TRUE(raw);
    std::string token = "wkd_" + crypto::HexLower(*raw);
    model::DeviceToken d;
    d.UserID = user.id;
    d.Name = "phone";
    d.Kind = kind;
    d.TokenHash = crypto::Sha256Hex(token);
    EXPECT_TRUE(model::Create(db_, d));
    // Remembers which device row the token belongs to, so deviceOf can check the device_token_id a
    // subscription was saved with.
    devices_[token] = d.ID;
    return {user.id, token};
  }
  std::string deviceOf(const Caller& device) { return devices_[device.token]; }

  // Builds a body with an endpoint and a keys object; the default keys are non-empty, so only the
  // endpoint varies unless a case overrides them.
  json::value subscription(const std::string& endpoint, const std::string& p256dh = "BPk3",
                           const std::string& auth = "c2VjcmV0") {
    return {{"endpoint", endpoint}, {"keys", {{"p256dh", p256dh}, {"auth", auth}}}};
  }
  // Reads the error message from a JSON reply, falling back to the raw body when the reply is not
  // an object.
  static std::string error(const ApiReply& r) { return r.json.is_object() ? str(r.json.at("error")) : r.body; }

  // Runs a single-value query; -1 stands for a value that could not be read as an integer.
  std::int64_t count(const std::string& sql) { return db_.QueryOne(sql)->Get<std::int64_t>(0).value_or(-1); }

  std::map<std::string, std::string> devices_;
};

// The key endpoint only echoes the configured public key.
TEST_P(PushApi, VapidKeyIsThePublicKey) {
  cfg_->VAPIDPublicKey = "BPublicKey";
  auto r = Call(MakeUser(), "GET", "/api/push/vapid-key");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (json::value{{"public_key", "BPublicKey"}}));
}

// Covers a caller without a device token, malformed bodies, and missing or blank endpoint and
// keys. It also covers non-https and host-less URLs, and endpoints naming local hosts. Those
// include loopback in plain, IPv6 and mapped forms, localhost names, an all-digit host, and
// private, link-local and unique-local addresses.
TEST_P(PushApi, SubscribeNeedsAPairedDeviceAndAPublicHttpsEndpoint) {
  const std::string kInside = "endpoint must not point at a local or private address";
  auto alice = MakeUser();
  auto phone = pair(alice);
  // A device of kind mcp, which the route guard turns away with 403.
  auto mcp = pair(alice, "mcp");
  const std::string ok = "https://push.example/send/1";
  struct Case {
    Caller who;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {alice, subscription(ok), 400, "push subscriptions are limited to paired devices (device token auth required)"},
      {phone, json::array{}, 400, "invalid request body"},
      {phone, {{"endpoint", ok}, {"keys", "x"}}, 400, "invalid request body"},
      {phone, {{"endpoint", 7}}, 400, "invalid request body"},
      {phone, {{"endpoint", " "}, {"keys", {{"p256dh", "a"}, {"auth", "b"}}}}, 400, "endpoint/keys are required"},
      {phone, subscription(ok, "", "b"), 400, "endpoint/keys are required"},
      {phone, {{"endpoint", ok}}, 400, "endpoint/keys are required"},
      {phone, subscription("http://push.example/send/1"), 400, "endpoint must be an https URL"},
      {phone, subscription("https:///x"), 400, "endpoint must be an https URL"},
      {phone, subscription("file:///etc/passwd"), 400, "endpoint must be an https URL"},
      {phone, subscription("https://127.0.0.1:9088/x"), 400, kInside},
      {phone, subscription("https://[::1]/x"), 400, kInside},
      {phone, subscription("https://[::ffff:127.0.0.1]/x"), 400, kInside},
      {phone, subscription("https://localhost:9088/x"), 400, kInside},
      {phone, subscription("https://push.localhost/x"), 400, kInside},
      {phone, subscription("https://2130706433/x"), 400, kInside},
      {phone, subscription("https://10.0.0.7/x"), 400, kInside},
      {phone, subscription("https://169.254.169.254/x"), 400, kInside},
      {phone, subscription("https://[fd00:ec2::254]/x"), 400, kInside},
      {mcp, subscription(ok), 403, ""},
  };
  // Every case must fail with its status; the message is compared only where the table gives one,
  // and the 403 case gives none.
  for (const auto& c : cases) {
    auto r = Call(c.who, "POST", "/api/push/subscriptions", c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body) << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error(r), c.error) << json::serialize(c.body);
    }
  }
  // No failing case may have left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM push_subscriptions"), 0);

  // Surrounding spaces are trimmed before the endpoint is checked and stored.
  auto r = Call(phone, "POST", "/api/push/subscriptions", subscription("  " + ok + " "));
  // Success answers 204 with an empty body.
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(r.body.empty());
  auto row = db_.QueryOne("SELECT user_id, device_token_id, endpoint, p256dh, auth FROM push_subscriptions");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Get<std::string>(0).value_or(""), alice.id);
  EXPECT_EQ(row->Get<std::string>(1).value_or(""), deviceOf(phone));
  EXPECT_EQ(row->Get<std::string>(2).value_or(""), ok) << "trimmed";
  EXPECT_EQ(row->Get<std::string>(3).value_or(""), "BPk3");

  // The switch for tests and home labs lets a local push service in.
  cfg_->FetchAllowPrivate = true;
  // With the switch on, the same loopback endpoint that was refused above is accepted.
  EXPECT_EQ(Call(phone, "POST", "/api/push/subscriptions", subscription("https://127.0.0.1:9088/x")).status, 204);
}

// Registering an endpoint again updates it in place, and a second user registering it takes the
// row over, device included.
TEST_P(PushApi, AnEndpointBelongsToItsLatestRegistrant) {
  auto alice = pair(MakeUser());
  auto bob = pair(MakeUser());
  const std::string endpoint = "https://push.example/send/shared";
  ASSERT_EQ(Call(alice, "POST", "/api/push/subscriptions", subscription(endpoint)).status, 204);
  // Same user, same endpoint, new keys: still a single row.
  ASSERT_EQ(Call(alice, "POST", "/api/push/subscriptions", subscription(endpoint, "k2", "a2")).status, 204);
  ASSERT_EQ(Call(bob, "POST", "/api/push/subscriptions", subscription(endpoint, "k3", "a3")).status, 204);
  auto rows = db_.Query("SELECT user_id, device_token_id, p256dh, auth FROM push_subscriptions");
  ASSERT_TRUE(rows);
  // Only one row survives, and it now holds bob's user, device and keys.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Get<std::string>(0).value_or(""), bob.id);
  EXPECT_EQ((*rows)[0].Get<std::string>(1).value_or(""), deviceOf(bob));
  EXPECT_EQ((*rows)[0].Get<std::string>(2).value_or(""), "k3");
  EXPECT_EQ((*rows)[0].Get<std::string>(3).value_or(""), "a3");

  // Only its owner removes it; removing what is not there is no error.
  EXPECT_EQ(Call(alice, "DELETE", "/api/push/subscriptions", {{"endpoint", endpoint}}).status, 204);
  // Alice's delete answered 204 but removed nothing, since the row is bob's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM push_subscriptions"), 1);
  // A blank endpoint trims to empty and is refused.
  auto r = Call(bob, "DELETE", "/api/push/subscriptions", {{"endpoint", " "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error(r), "endpoint is required");
  // A body that is not an object is refused too.
  EXPECT_EQ(Call(bob, "DELETE", "/api/push/subscriptions", json::array{}).status, 400);
  EXPECT_EQ(Call(bob, "DELETE", "/api/push/subscriptions", {{"endpoint", endpoint}}).status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM push_subscriptions"), 0);
}

// Runs the full path. A device subscribes to the fake service, and the user asks for two test
// notifications. The fake then reports what it received, including whether the VAPID header it got
// was valid.
TEST_P(PushApi, APairedBrowserReceivesTheTestNotification) {
  testsupport::FakePushService fake(dir());
  ASSERT_TRUE(fake.Ok());
  // Outgoing pushes must trust the fake's own CA to complete TLS.
  cfg_->PushCAFile = fake.CAFile();
  cfg_->FetchAllowPrivate = true;  // the fake listens on loopback
  // Keys come from the database store, and both halves go into the config so signing and the
  // published key agree.
  auto keys = vapidkeys::GetOrCreateKeys(db_);
  cfg_->VAPIDPrivateKey = keys.privateKey;
  cfg_->VAPIDPublicKey = keys.publicKey;
  auto alice = MakeUser();
  auto phone = pair(alice);
  ASSERT_EQ(Call(phone, "POST", "/api/push/subscriptions",
                 subscription(fake.Endpoint(201, "phone"), fake.P256dh(), fake.Auth()))
                .status,
            204);

  // An empty object carries no message, so the default text is queued; the reply reports queued,
  // not delivered.
  auto r = Call(alice, "POST", "/api/notifications/test", json::object{});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (json::value{{"success", true}, {"message", "queued"}}));
  r = Call(alice, "POST", "/api/notifications/test", {{"message", "Hello from the trip"}});
  ASSERT_EQ(r.status, 200) << r.body;

  // Delivery happens later, so the test waits for both posts; the multiset compares payloads
  // without depending on arrival order.
  auto got = fake.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  std::multiset<std::string> payloads;
  for (const auto& g : got) {
    payloads.insert(str(g.at("payload")));
    // Each post must carry a valid VAPID header whose key is the configured public key.
    EXPECT_EQ(g.at("vapid").at("valid"), true) << json::serialize(g);
    EXPECT_EQ(str(g.at("vapid").at("k")), cfg_->VAPIDPublicKey);
  }
  EXPECT_EQ(payloads, (std::multiset<std::string>{R"({"title":"Wanderkin","body":"Wanderkin test notification ✅"})",
                                                   R"({"title":"Wanderkin","body":"Hello from the trip"})"}));
}

// Six calls use up alice's budget and the seventh gets 429. Bob's first call still succeeds, even
// with a body that is not an object. The budget is per user, and a bad body only means the default
// message.
TEST_P(PushApi, TestNotificationsAreRateLimitedPerUser) {
  auto alice = MakeUser();
  auto bob = MakeUser();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Call(alice, "POST", "/api/notifications/test", {{"message", "x"}}).status, 200);
  auto r = Call(alice, "POST", "/api/notifications/test", {{"message", "x"}});
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_EQ(Call(bob, "POST", "/api/notifications/test", "not an object").status, 200) << "another user's own budget";
}

// Runs every test once for each engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, PushApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::push
