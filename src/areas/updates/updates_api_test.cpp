// GET /api/update-status against a scripted hub: callers only, the
// status known before the request, and early checks at most every two
// minutes of the application's clock.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "support/api_test.h"
#include "support/scripted_service.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

class UpdatesApi : public testsupport::ApiTest {
 protected:
  std::unique_ptr<updatecheck::Checker> MakeUpdateChecker() override {
    hub_ = std::make_unique<testsupport::ScriptedService>();
    hub_->Answer({.path = "/download/version.json", .body = R"({"version":"0.5.0"})"});
    return updatecheck::Start(hub_->BaseURL() + "//", {.now = [this] { return Now(); }, .version = "v0.4.1"});
  }

  bool latestIs(const std::string& version) {
    for (int i = 0; i < 500; ++i) {
      if (update_->Status().LatestVersion == version) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  size_t checks() { return hub_->Received("/download/version.json").size(); }

  std::unique_ptr<testsupport::ScriptedService> hub_;
};

TEST_P(UpdatesApi, AnswersTheKnownStatusAndChecksAgainAtMostEveryTwoMinutes) {
  EXPECT_EQ(CallAnonymous("GET", "/api/update-status").status, 401);
  auto alice = MakeUser();
  ASSERT_TRUE(latestIs("0.5.0")) << "the check at start";

  auto r = Call(alice, "GET", "/api/update-status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"current_version":"0.4.1","latest_version":"0.5.0","update_available":true,
                                    "download_url":")" + hub_->BaseURL() + R"(/download"})"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks(), 1u) << "the check at start was just made";

  hub_->Answer({.path = "/download/version.json", .body = R"({"version":"0.6.0"})"});
  MoveClock(121s);
  r = Call(alice, "GET", "/api/update-status");
  EXPECT_EQ(r.json.at("latest_version"), "0.5.0") << "the answer does not wait for the check it asks for";
  ASSERT_TRUE(latestIs("0.6.0"));
  EXPECT_EQ(checks(), 2u);

  MoveClock(60s);
  r = Call(alice, "GET", "/api/update-status");
  EXPECT_EQ(r.json.at("latest_version"), "0.6.0");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks(), 2u) << "a minute after a check, none is asked for";
}

INSTANTIATE_TEST_SUITE_P(Engines, UpdatesApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
