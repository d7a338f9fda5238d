// The VAPID key pair on both engines: made once, kept, shared.
#include "vapidkeys/vapidkeys.h"

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "crypto/p256.h"
#include "crypto/primitives.h"
#include "database/testing.h"

namespace vapidkeys {
namespace {

// Each test runs once per database engine and gets a fresh settings table that GetOrCreateKeys
// reads and writes.
class VapidKeysTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skipped engine or a failed base setup leaves no database to create the table in.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Exec("CREATE TABLE app_settings (key text PRIMARY KEY, value text NOT NULL DEFAULT '')"));
  }
};

TEST_P(VapidKeysTest, MakesAMatchingPairOnceAndKeepsIt) {
  Keys first = GetOrCreateKeys(db_);
  // 32 bytes of scalar encode to 43 characters and 65 bytes of point to 87, so these lengths also
  // confirm the absence of padding.
  ASSERT_EQ(first.privateKey.size(), 43u);
  ASSERT_EQ(first.publicKey.size(), 87u);
  auto priv = crypto::Base64URLDecode(first.privateKey);
  auto pub = crypto::Base64URLDecode(first.publicKey);
  ASSERT_TRUE(priv && pub);
  // value_or("") turns a failed derivation into a plain mismatch instead of an exception.
  EXPECT_EQ(crypto::P256PublicKey(*priv).value_or(""), *pub) << "the public key belongs to the private one";

  EXPECT_EQ(config::ResolveSetting(&db_, "vapid_private_key", ""), first.privateKey);
  EXPECT_EQ(config::ResolveSetting(&db_, "vapid_public_key", ""), first.publicKey);
  // The second call must return the stored pair unchanged rather than generate another.
  Keys again = GetOrCreateKeys(db_);
  EXPECT_EQ(again.privateKey, first.privateKey);
  EXPECT_EQ(again.publicKey, first.publicKey);
}

TEST_P(VapidKeysTest, AHalfStoredPairIsReplacedWhole) {
  // Only the public half is present, so the whole pair must be regenerated and saved.
  ASSERT_TRUE(config::SaveSetting(db_, "vapid_public_key", "stale"));
  Keys keys = GetOrCreateKeys(db_);
  EXPECT_NE(keys.publicKey, "stale");
  EXPECT_EQ(config::ResolveSetting(&db_, "vapid_public_key", ""), keys.publicKey);
}

TEST_P(VapidKeysTest, UnsavableKeysStillServeThisRun) {
  // With no table to save into, every SaveSetting fails, yet the generated pair must still be
  // returned.
  ASSERT_TRUE(db_.Exec("DROP TABLE app_settings"));
  Keys keys = GetOrCreateKeys(db_);
  EXPECT_EQ(keys.privateKey.size(), 43u);
  EXPECT_EQ(keys.publicKey.size(), 87u);
}

INSTANTIATE_TEST_SUITE_P(Engines, VapidKeysTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace vapidkeys
