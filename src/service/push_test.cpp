// The push sender against a fake push service over TLS on loopback, on
// both engines: what arrives must decrypt with an independent RFC 8291
// receiver and carry a VAPID token that verifies with our public key.
#include "service/push.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "logging/testing.h"
#include "service/push_fixture_test.h"
#include "support/tripwire.h"

namespace service {
namespace {

namespace json = boost::json;

using PushTest = testing::PushFixture;
using testing::str;

// With a fixed clock, one subscription must receive exactly one POST whose decrypted payload,
// headers and VAPID token match what the sender built.
TEST_P(PushTest, DeliversAnEncryptedSignedMessage) {
  std::string alice = makeUser();
  std::string sub = subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "alice"));
  auto now = core::ParseRfc3339("2026-12-15T06:00:00Z").value();
  // The injected clock decides both the token's exp claim and the last_used_at stamp checked
  // below.
  PushService push(db_, cfg_, [&] { return std::chrono::system_clock::time_point(now.instant); });
  // The title carries <, > and &, which must arrive unescaped inside the JSON payload.
  push.SendToUser(alice, "\u23f0 Pack <bags> & go", "Lisbon", "/trips/1/todos");

  auto got = fake_->Received();  // SendToUser returns after the delivery
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.at("payload"), R"({"title":"⏰ Pack <bags> & go","body":"Lisbon","url":"/trips/1/todos"})")
      << json::serialize(r);
  EXPECT_EQ(r.at("method"), "POST");
  // kTTLSeconds, sent as the TTL header.
  EXPECT_EQ(r.at("ttl"), "30");
  EXPECT_EQ(r.at("content_encoding"), "aes128gcm");
  const auto& vapid = r.at("vapid").as_object();
  EXPECT_EQ(vapid.at("valid"), true) << json::serialize(vapid);
  EXPECT_EQ(str(vapid.at("k")), cfg_.VAPIDPublicKey);
  EXPECT_EQ(vapid.at("header").at("alg"), "ES256");
  const auto& claims = vapid.at("claims").as_object();
  EXPECT_EQ(str(claims.at("aud")), fake_->Origin());
  // PublicAppURL is the fixture's http address, so the sub claim is the mailto form of
  // kPushContactEmail.
  EXPECT_EQ(claims.at("sub"), "mailto:push@wanderkin.app") << "the public URL is not https";
  // exp is twelve hours after the clock: its seconds since the epoch plus 43200.
  EXPECT_EQ(claims.at("exp").to_number<std::int64_t>(), now.UnixMicros() / 1000000 + 12 * 3600);

  auto used = db_.QueryOne("SELECT last_used_at FROM push_subscriptions WHERE id = ?", sub);
  ASSERT_TRUE(used);
  // The delivered row's last_used_at comes from the injected clock, not the wall clock.
  EXPECT_EQ(used->Get<core::Time>(0).value_or(core::Time{}).instant, now.instant);
}

TEST_P(PushTest, AnHttpsPublicURLIsTheContact) {
  cfg_.PublicAppURL = "https://trips.example.org";
  std::string alice = makeUser();
  subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "alice"));
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  auto got = fake_->Received();
  ASSERT_EQ(got.size(), 1u);
  // An https PublicAppURL is used as the sub claim as it stands.
  EXPECT_EQ(got[0].at("vapid").at("claims").at("sub"), "https://trips.example.org");
  EXPECT_EQ(got[0].at("payload"), R"({"title":"t","body":"b"})") << "an empty url is left out";
}

TEST_P(PushTest, GoneSubscriptionsAreRemovedOthersKept) {
  std::string alice = makeUser();
  std::string device = makeDevice(alice);
  // Each status the fake endpoint answers with, whether the row must survive it, and whether a
  // non-2xx warning is expected.
  struct Case {
    int status;
    bool kept;
    const char* warning;
  } cases[] = {
      {201, true, nullptr},
      {404, false, nullptr},
      {410, false, nullptr},
      {429, true, "push: endpoint returned non-2xx"},
      {500, true, "push: endpoint returned non-2xx"},
  };
  std::vector<std::string> ids;
  // All five subscriptions belong to one device, so only the answered status differs between them.
  for (const auto& c : cases) ids.push_back(subscribe(alice, device, fake_->Endpoint(c.status, "s")));

  logging::ScopedCapture capture;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  EXPECT_EQ(fake_->Received().size(), std::size(cases)) << "one failure does not stop the others";
  auto warnings = logging::WithMsg(capture, "push: endpoint returned non-2xx");
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto row = db_.QueryOne("SELECT COUNT(*) FROM push_subscriptions WHERE id = ?", ids[i]);
    // 404 and 410 delete the row; 201, 429 and 500 keep it.
    EXPECT_EQ(row->Get<std::int64_t>(0).value_or(-1), cases[i].kept ? 1 : 0) << cases[i].status;
    bool warned = false;
    for (auto& w : warnings) {
      if (str(w.at("subscription_id")) == ids[i]) {
        warned = true;
        EXPECT_EQ(w.at("level"), "WARN");
        EXPECT_EQ(w.at("status").to_number<int>(), cases[i].status);
      }
    }
    // Only 429 and 500 warn, each warning naming its subscription and status; a 404 or 410 removal
    // logs no such warning.
    EXPECT_EQ(warned, cases[i].warning != nullptr) << cases[i].status;
  }
}

TEST_P(PushTest, OnlyTheUsersUnrevokedDevicesAreSentTo) {
  std::string alice = makeUser();
  std::string bob = makeUser();
  std::string revoked = makeDevice(alice);
  subscribe(alice, revoked, fake_->Endpoint(201, "revoked"));
  subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "live"));
  subscribe(bob, makeDevice(bob), fake_->Endpoint(201, "bob"));
  // The device is revoked after subscribing: its subscription row remains but is skipped.
  ASSERT_TRUE(db_.Exec("UPDATE device_tokens SET revoked_at = ? WHERE id = ?", core::Time::Now(), revoked));

  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  auto got = fake_->Received();
  ASSERT_EQ(got.size(), 1u);
  // Bob's subscription is never sent to, as it belongs to another user.
  EXPECT_EQ(got[0].at("path"), "/push/201/live");
  EXPECT_EQ(subscriptions(), 3) << "a revoked device's subscription stays, unused";
}

TEST_P(PushTest, ProblemsAreLoggedAndNeverStopTheRest) {
  std::string alice = makeUser();
  std::string device = makeDevice(alice);
  // A p256dh that is not a curve point makes encryption fail before anything is posted.
  std::string badKey = subscribe(alice, device, fake_->Endpoint(201, "badkey"), "not-a-point");
  // Plain http, so it ends as a send failure rather than a post.
  std::string plain = subscribe(alice, device, "http://127.0.0.1:1/push/201/plain");
  subscribe(alice, device, fake_->Endpoint(201, "good"));

  logging::ScopedCapture capture;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  auto got = fake_->Received();
  ASSERT_EQ(got.size(), 1u) << "nothing is posted for a bad key or to a plain http endpoint";
  EXPECT_EQ(got[0].at("path"), "/push/201/good");
  auto failed = logging::WithMsg(capture, "push: send failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(str(failed[0].at("subscription_id")), badKey);
  EXPECT_EQ(str(failed[1].at("subscription_id")), plain);
  // Send failures remove no rows; only 404 and 410 do.
  EXPECT_EQ(subscriptions(), 3);
}

// A subscription that points inside the network reaches nothing: a literal
// address or a name resolving to loopback is refused as its socket opens.
TEST_P(PushTest, NothingIsSentToAnAddressInsideTheNetwork) {
  // A listener that only counts connections made to it, standing for a host inside the network.
  testsupport::Tripwire wire;
  std::string alice = makeUser();
  std::string device = makeDevice(alice);
  // An IPv4 literal, a name resolving to loopback, and an IPv4-mapped IPv6 literal, all on the
  // tripwire's port.
  for (std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
    subscribe(alice, device, fmt::format("https://{}:{}/push/201/x", host, wire.Port()));
  }
  subscribe(alice, device, fake_->Endpoint(201, "fake"));

  // The fake service also listens on loopback, so with the switch off it is refused too.
  cfg_.FetchAllowPrivate = false;
  logging::ScopedCapture capture;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  EXPECT_EQ(wire.Connections(), 0);
  EXPECT_TRUE(fake_->Received().empty());
  auto failed = logging::WithMsg(capture, "push: send failed");
  // Three tripwire subscriptions plus the fake one.
  ASSERT_EQ(failed.size(), 4u);
  for (const auto& f : failed) {
    EXPECT_NE(str(f.at("error")).find("refused: loopback address"), std::string::npos) << json::serialize(f);
  }
  EXPECT_EQ(subscriptions(), 4) << "a refusal is not a gone subscription";

  // The switch lifts the rule: the same sends reach both listeners.
  cfg_.FetchAllowPrivate = true;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  EXPECT_GE(wire.Connections(), 2);
  EXPECT_EQ(fake_->Received().size(), 1u);
}

TEST_P(PushTest, WithoutKeysNothingIsSent) {
  std::string alice = makeUser();
  subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "alice"));
  // With the private key empty the sender skips the whole user before any request, logging one
  // warning that carries user_id.
  cfg_.VAPIDPrivateKey.clear();
  logging::ScopedCapture capture;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  EXPECT_TRUE(fake_->Received().empty());
  auto warned = logging::WithMsg(capture, "push: VAPID keys not ready, skipping send");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(str(warned[0].at("user_id")), alice);
}

TEST_P(PushTest, AnUntrustedCertificateIsASendFailure) {
  std::string alice = makeUser();
  subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "alice"));
  // Without the CA file the fake's certificate fails verification, which counts as a send failure.
  cfg_.PushCAFile.clear();  // the system's authorities do not know the test certificate
  logging::ScopedCapture capture;
  PushService(db_, cfg_).SendToUser(alice, "t", "b", "");
  EXPECT_TRUE(fake_->Received().empty());
  EXPECT_EQ(logging::WithMsg(capture, "push: send failed").size(), 1u);
}

TEST_P(PushTest, LaterSendsRunOnTheirOwnTask) {
  std::string alice = makeUser();
  subscribe(alice, makeDevice(alice), fake_->Endpoint(201, "alice"));
  {
    PushService push(db_, cfg_);
    // Two sends queued; each call returns at once and its delivery runs on its own thread.
    push.SendToUserLater(alice, "one", "b", "");
    push.SendToUserLater(alice, "two", "b", "");
  }  // the service waits for its tasks when it ends
  EXPECT_EQ(fake_->Received().size(), 2u);
}

// Runs every PushTest once per engine, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PushTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
