// Test fixture shared by the push and reminder tests: a migrated database
// on either engine, VAPID keys, and a fake push service over TLS.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <memory>
#include <string>

#include "config/config.h"
#include "crypto/primitives.h"
#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "support/fake_push.h"
#include "vapidkeys/vapidkeys.h"

namespace service::testing {

// A JSON string's text; "" for anything else.
inline std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// Gives each test a migrated database on its engine, a running fake push service and a config
// whose VAPID keys come from that database, so a PushService built from db_ and cfg_ can deliver
// to the fake.
class PushFixture : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // An engine skipped or failed in EngineTest::SetUp leaves the fake service and cfg_ unset.
    if (IsSkipped() || HasFatalFailure()) return;
    auto migrated = migrate::Run(db_, migrate::files::versionsFromFiles());
    ASSERT_TRUE(migrated) << migrated.error().Text();
    fake_ = std::make_unique<testsupport::FakePushService>(dir());
    ASSERT_TRUE(fake_->Ok());
    // The keys are read from, or first stored in, this test's database, so each engine's run signs
    // with its own pair.
    auto keys = vapidkeys::GetOrCreateKeys(db_);
    cfg_.VAPIDPrivateKey = keys.privateKey;
    cfg_.VAPIDPublicKey = keys.publicKey;
    // Lets the sender trust the fake service's certificate; AnUntrustedCertificateIsASendFailure
    // clears it to see that trust fail.
    cfg_.PushCAFile = fake_->CAFile();
    // Not https, so the VAPID contact falls back to kPushContactEmail unless a test sets an https
    // URL.
    cfg_.PublicAppURL = "http://192.168.1.20:9088";
    cfg_.FetchAllowPrivate = true;  // the fake service listens on loopback
  }
  void TearDown() override {
    // The fake service is stopped before the engine's database is torn down.
    fake_.reset();
    EngineTest::TearDown();
  }

  std::string makeUser() {
    // Shared by every test in the process, so names stay distinct; the email adds a fresh id as
    // well.
    static int serial = 0;
    model::User u;
    u.Name = "user" + std::to_string(++serial);
    u.Email = u.Name + "-" + model::NewID() + "@example.test";
    EXPECT_TRUE(model::Create(db_, u));
    return u.ID;
  }
  std::string makeDevice(const std::string& userID) {
    model::DeviceToken d;
    d.UserID = userID;
    d.Name = "phone";
    d.TokenHash = crypto::Sha256Hex(model::NewID());
    EXPECT_TRUE(model::Create(db_, d));
    return d.ID;
  }
  // A user with a device subscribed at an endpoint named after `name`.
  std::string subscribedUser(const std::string& name, int status = 201) {
    std::string id = makeUser();
    subscribe(id, makeDevice(id), fake_->Endpoint(status, name));
    return id;
  }
  std::string subscribe(const std::string& userID, const std::string& deviceID, const std::string& endpoint,
                        const std::string& p256dh = "") {
    model::PushSubscription s;
    s.UserID = userID;
    s.DeviceTokenID = deviceID;
    s.Endpoint = endpoint;
    // An empty p256dh means the fake's own key; a caller passes a malformed one to make encryption
    // fail.
    s.P256dh = p256dh.empty() ? fake_->P256dh() : p256dh;
    s.Auth = fake_->Auth();
    auto r = model::Create(db_, s);
    EXPECT_TRUE(r) << r.error().Text();
    return s.ID;
  }
  std::int64_t subscriptions() {
    // -1 when the count cannot be read, a value no real count takes.
    return db_.QueryOne("SELECT COUNT(*) FROM push_subscriptions")->Get<std::int64_t>(0).value_or(-1);
  }

  config::Config cfg_;
  std::unique_ptr<testsupport::FakePushService> fake_;
};

}  // namespace service::testing
