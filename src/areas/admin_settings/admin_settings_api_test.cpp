// Admin settings through the real server on both engines.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "areas/admin_settings/admin_settings_handler.h"
#include "config/settings_store.h"
#include "support/api_test.h"

namespace areas::admin_settings {
namespace {

namespace json = boost::json;

// Secrets of four characters or fewer are fully masked, one asterisk per character. Longer ones
// show only their last four, so "abcde" gives "bcde".
TEST(SecretMaskTail, ShowsAtMostTheLastFour) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a", "*"}, {"abc", "***"}, {"abcd", "****"}, {"abcde", "bcde"}, {"AIzaSyA-123456", "3456"}};
  for (const auto& [secret, want] : cases) EXPECT_EQ(SecretMaskTail(secret), want) << secret;
}

class AdminSettingsApi : public testsupport::ApiTest {
 protected:
  std::string stored(const std::string& key) { return config::ResolveSetting(&db_, key, ""); }
};

TEST_P(AdminSettingsApi, AdminsOnly) {
  // Every non-admin role gets the same 403 body on both the read and the write.
  for (const char* role : {"sharer", "member"}) {
    auto who = MakeUser(role);
    for (const char* method : {"GET", "PUT"}) {
      auto r = Call(who, method, "/api/admin/settings", json::object{});
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, R"({"error":"admin only","code":"FORBIDDEN"})");
    }
  }
}

TEST_P(AdminSettingsApi, NameAndKeyChangeTheRunningConfiguration) {
  auto admin = MakeUser("admin");
  // Set directly on the running configuration, so the PUT must overwrite a live value.
  cfg_->WorkspaceName.Set("Old");
  auto put = Call(admin, "PUT", "/api/admin/settings",
                  {{"workspace_name", "Casa"}, {"google_places_key", "AIzaSyA-123456"}});
  ASSERT_EQ(put.status, 200) << put.body;
  // The response never echoes the key, only whether one is set and its last four characters.
  EXPECT_EQ(put.body,
            R"({"workspace_name":"Casa","connect_public_url":"","google_places_key_set":true,)"
            R"("google_places_key_tail":"3456"})");
  EXPECT_EQ(cfg_->WorkspaceName.Get(), "Casa");
  EXPECT_EQ(cfg_->GooglePlacesKey.Get(), "AIzaSyA-123456");
  EXPECT_EQ(stored("workspace_name"), "Casa");
  EXPECT_EQ(stored("google_places_api_key"), "AIzaSyA-123456");

  // An empty key without the clear flag keeps it; the clear flag clears it;
  // a new key wins over the flag. An absent name clears the name.
  struct Step {
    json::object body;
    std::string key;
  } steps[] = {
      {{{"workspace_name", "Casa"}, {"google_places_key", ""}, {"google_places_key_clear", false}}, "AIzaSyA-123456"},
      {{{"workspace_name", "Casa"}, {"google_places_key", "abc"}, {"google_places_key_clear", true}}, "abc"},
      {{{"workspace_name", "Casa"}, {"google_places_key_clear", true}}, ""},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(Call(admin, "PUT", "/api/admin/settings", s.body).status, 200);
    EXPECT_EQ(cfg_->GooglePlacesKey.Get(), s.key) << json::serialize(s.body);
    EXPECT_EQ(stored("google_places_api_key"), s.key);
  }
  // Changed behind the API, so the GET below shows the tail is computed from the running
  // configuration.
  cfg_->GooglePlacesKey.Set("abc");
  auto get = Call(admin, "GET", "/api/admin/settings");
  EXPECT_EQ(get.json.at("google_places_key_tail"), "***");
  // An empty body omits the name, which clears it, while the key stays as it was.
  ASSERT_EQ(Call(admin, "PUT", "/api/admin/settings", json::object{}).status, 200);
  EXPECT_EQ(cfg_->WorkspaceName.Get(), "");
  EXPECT_EQ(Call(admin, "PUT", "/api/admin/settings", {{"workspace_name", 5}}).status, 400);
  // A name of the wrong type, or a body that is not an object, is rejected with 400.
  EXPECT_EQ(Call(admin, "PUT", "/api/admin/settings", json::array{}).status, 400);
}

TEST_P(AdminSettingsApi, CustomURLIsStoredTrimmedAndShownFirst) {
  auto admin = MakeUser("admin");
  ASSERT_TRUE(config::SaveSetting(db_, "connect_public_url", "https://tunnel.example.test"));
  EXPECT_EQ(Call(admin, "GET", "/api/admin/settings").json.at("connect_public_url"), "https://tunnel.example.test");
  // Surrounding spaces and the newline are trimmed before the value is stored and returned.
  auto put = Call(admin, "PUT", "/api/admin/settings", {{"custom_url", "  https://home.example.test \n"}});
  EXPECT_EQ(put.json.at("connect_public_url"), "https://home.example.test");
  EXPECT_EQ(stored("connect_custom_url"), "https://home.example.test");
  // Absent leaves it; empty clears it.
  ASSERT_EQ(Call(admin, "PUT", "/api/admin/settings", json::object{}).status, 200);
  EXPECT_EQ(stored("connect_custom_url"), "https://home.example.test");
  auto cleared = Call(admin, "PUT", "/api/admin/settings", {{"custom_url", ""}});
  // With the custom URL cleared, connect_public_url falls back to the stored tunnel address.
  EXPECT_EQ(cleared.json.at("connect_public_url"), "https://tunnel.example.test");
  EXPECT_EQ(stored("connect_custom_url"), "");
  // Offers follow the stored address.
  ASSERT_EQ(Call(admin, "PUT", "/api/admin/settings", {{"custom_url", "https://home.example.test"}}).status, 200);
  auto offer = Call(admin, "POST", "/api/pairing/offer");
  // A new offer takes its base URL from the custom address now stored.
  EXPECT_EQ(offer.json.at("offer2").at("base_url"), "https://home.example.test");
}

// Runs every AdminSettingsApi test once per database engine.
INSTANTIATE_TEST_SUITE_P(Engines, AdminSettingsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::admin_settings
