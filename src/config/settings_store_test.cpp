// The settings store on both engines.
#include "config/settings_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "database/testing.h"

namespace config {
namespace {

class SettingsStoreTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The table as the baseline migration makes it.
    ASSERT_TRUE(db_.Exec("CREATE TABLE app_settings (key text PRIMARY KEY, value text NOT NULL DEFAULT '')"));
  }
  std::int64_t rows() { return db_.QueryOne("SELECT COUNT(*) FROM app_settings")->Get<std::int64_t>(0).value(); }
};

TEST_P(SettingsStoreTest, ResolveAndSave) {
  EXPECT_EQ(ResolveSetting(&db_, "workspace_name", ""), "") << "missing row";
  ASSERT_TRUE(SaveSetting(db_, "workspace_name", "B"));
  EXPECT_EQ(ResolveSetting(&db_, "workspace_name", ""), "B");
  // The environment's value wins over the stored one.
  EXPECT_EQ(ResolveSetting(&db_, "workspace_name", "A"), "A");
  EXPECT_EQ(ResolveSetting(nullptr, "workspace_name", "A"), "A");
  EXPECT_EQ(ResolveSetting(nullptr, "workspace_name", ""), "");

  // Saving again replaces the value in the one row; an empty value reads as missing.
  ASSERT_TRUE(SaveSetting(db_, "workspace_name", "C"));
  EXPECT_EQ(ResolveSetting(&db_, "workspace_name", ""), "C");
  ASSERT_TRUE(SaveSetting(db_, "workspace_name", ""));
  EXPECT_EQ(ResolveSetting(&db_, "workspace_name", ""), "");
  EXPECT_EQ(rows(), 1);

  // Keys and values are data, never SQL.
  const std::string hostile = "x'); DELETE FROM app_settings; -- ? \"k\"";
  ASSERT_TRUE(SaveSetting(db_, hostile, hostile));
  EXPECT_EQ(ResolveSetting(&db_, hostile, ""), hostile);
  EXPECT_EQ(rows(), 2);
}

TEST_P(SettingsStoreTest, ReadErrorsLookLikeEmptyValuesAndSaveReportsThem) {
  ASSERT_TRUE(db_.Exec("DROP TABLE app_settings"));
  EXPECT_EQ(ResolveSetting(&db_, "public_app_url", ""), "");
  EXPECT_FALSE(SaveSetting(db_, "public_app_url", "x"));
  EXPECT_EQ(GetOrCreateSessionSecret(db_, ""), "") << "a secret that cannot be kept is no secret";
}

TEST_P(SettingsStoreTest, SessionSecretIsMadeOnceAndKept) {
  const std::string secret = GetOrCreateSessionSecret(db_, "");
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  EXPECT_EQ(ResolveSetting(&db_, "session_secret", ""), secret);
  EXPECT_EQ(GetOrCreateSessionSecret(db_, ""), secret) << "stable across calls (and starts)";
  EXPECT_EQ(rows(), 1);

  // An empty stored value counts as none: a new secret replaces it.
  ASSERT_TRUE(SaveSetting(db_, "session_secret", ""));
  const std::string fresh = GetOrCreateSessionSecret(db_, "");
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, secret);
}

TEST_P(SettingsStoreTest, ConfiguredSecretNeverWritesARow) {
  EXPECT_EQ(GetOrCreateSessionSecret(db_, "from-env"), "from-env");
  EXPECT_EQ(rows(), 0);
  // Even with a stored secret, the configured one wins and nothing changes.
  ASSERT_TRUE(SaveSetting(db_, "session_secret", "stored"));
  EXPECT_EQ(GetOrCreateSessionSecret(db_, "from-env"), "from-env");
  EXPECT_EQ(ResolveSetting(&db_, "session_secret", ""), "stored");
}

TEST_P(SettingsStoreTest, ConcurrentSavesOfOneKeyLeaveOneRow) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (!SaveSetting(db_, "connect_public_url", std::to_string(t))) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows(), 1);
  const std::string v = ResolveSetting(&db_, "connect_public_url", "");
  EXPECT_TRUE(v == "0" || v == "1" || v == "2" || v == "3") << v;
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsStoreTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace config
