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

// Replaces the base fixture's checker with one that polls a scripted hub and takes its time from
// the application's test clock.
class UpdatesApi : public testsupport::ApiTest {
 protected:
  std::unique_ptr<updatecheck::Checker> MakeUpdateChecker() override {
    // The hub is set up before the checker starts, because the first test counts the checker's
    // start-up check as the hub's first request.
    hub_ = std::make_unique<testsupport::ScriptedService>();
    hub_->Answer({.path = "/download/version.json", .body = R"({"version":"0.5.0"})"});
    // Now() lets MoveClock decide when an early check is due. The first test's expected JSON shows
    // "v0.4.1" reported as "0.4.1" and the base URL without the trailing "//".
    return updatecheck::Start(hub_->BaseURL() + "//", {.now = [this] { return Now(); }, .version = "v0.4.1"});
  }

  // Polls every 10 ms for up to 500 tries, about five seconds, because checks run on the checker's
  // own thread and finish after the call that asked for them.
  bool latestIs(const std::string& version) {
    for (int i = 0; i < 500; ++i) {
      if (update_->Status().LatestVersion == version) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Each check asks the hub for the version file once, so this is the number of checks made.
  size_t checks() { return hub_->Received("/download/version.json").size(); }

  std::unique_ptr<testsupport::ScriptedService> hub_;
};

TEST_P(UpdatesApi, AnswersTheKnownStatusAndChecksAgainAtMostEveryTwoMinutes) {
  EXPECT_EQ(CallAnonymous("GET", "/api/update-status").status, 401);
  auto alice = MakeUser();
  // Waits for the start-up check, so the first status reply already names 0.5.0.
  ASSERT_TRUE(latestIs("0.5.0")) << "the check at start";

  auto r = Call(alice, "GET", "/api/update-status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"current_version":"0.4.1","latest_version":"0.5.0","update_available":true,
                                    "download_url":")" + hub_->BaseURL() + R"(/download"})"));
  // Gives a stray early check time to reach the hub before counting; this request came inside two
  // minutes of the start-up check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks(), 1u) << "the check at start was just made";

  hub_->Answer({.path = "/download/version.json", .body = R"({"version":"0.6.0"})"});
  // 121 s is just past two minutes after the start-up check, so this request asks for a new check.
  MoveClock(121s);
  r = Call(alice, "GET", "/api/update-status");
  EXPECT_EQ(r.json.at("latest_version"), "0.5.0") << "the answer does not wait for the check it asks for";
  ASSERT_TRUE(latestIs("0.6.0"));
  EXPECT_EQ(checks(), 2u);

  // Now 60 s after the second check, half the minimum interval.
  MoveClock(60s);
  r = Call(alice, "GET", "/api/update-status");
  EXPECT_EQ(r.json.at("latest_version"), "0.6.0");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks(), 2u) << "a minute after a check, none is asked for";
}

// Runs each test once per database engine, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, UpdatesApi, database::testdb::kBothEngines, database::testdb::EngineName);

// The self-update routes, with an updater whose release cannot be fetched
// (nothing listens where it points), so an attempt ends at once.
class SelfUpdateApi : public testsupport::ApiTest {
 protected:
  // The version the hub advertises; SelfUpdateUpToDate passes the running version so that no
  // update is available.
  explicit SelfUpdateApi(std::string latest = "0.5.0") : latest_(std::move(latest)) {}

  std::unique_ptr<updatecheck::Checker> MakeUpdateChecker() override {
    hub_ = std::make_unique<testsupport::ScriptedService>();
    hub_->Answer({.path = "/download/version.json", .body = R"({"version":")" + latest_ + R"("})"});
    // Unlike UpdatesApi, no clock is passed and the running version is 0.4.1.
    auto checker = updatecheck::Start(hub_->BaseURL(), {.version = "0.4.1"});
    // Waits up to about five seconds for the start-up check, so each test starts with the hub's
    // version already known.
    for (int i = 0; i < 500 && checker->Status().LatestVersion != latest_; ++i) std::this_thread::sleep_for(10ms);
    return checker;
  }
  std::unique_ptr<selfupdate::Updater> MakeUpdater() override {
    // Nothing listens on port 1 of the loopback address, so the download fails at once; the start
    // hook returns success and the exit hook does nothing.
    return selfupdate::newSelfUpdater("https://127.0.0.1:1/download/windows",
                                      {.start = [](const selfupdate::Handover&) { return core::Result<void>(); },
                                       .exit = [] {}});
  }
  // Polls the status as the given caller until running is false, for up to about five seconds. A
  // non-200 reply is returned as it came, and null means the attempt was still running when the
  // polling stopped.
  json::value settledState(const testsupport::Caller& who) {
    for (int i = 0; i < 500; ++i) {
      auto r = Call(who, "GET", "/api/self-update/status");
      if (r.status != 200 || !r.json.at("running").as_bool()) return r.json;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  std::string latest_;
  std::unique_ptr<testsupport::ScriptedService> hub_;
};

TEST_P(SelfUpdateApi, OnlyAnAdminStartsAnAvailableUpdateAndEveryoneSignedInSeesHowItWent) {
  // The premise: 0.5.0 from the hub is newer than 0.4.1.
  ASSERT_TRUE(update_->Status().UpdateAvailable);
  auto member = MakeUser("member");
  auto sharer = MakeUser("sharer");
  auto admin = MakeUser("admin");
  EXPECT_EQ(CallAnonymous("GET", "/api/self-update/status").status, 401);
  EXPECT_EQ(CallAnonymous("POST", "/api/self-update").status, 401);

  // Members and sharers get the admin guard's refusal before the handler looks at availability.
  for (const auto* who : {&member, &sharer}) {
    auto refused = Call(*who, "POST", "/api/self-update");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json, json::parse(R"({"error":"admin only","code":"FORBIDDEN"})"));
  }
  EXPECT_EQ(Call(member, "GET", "/api/self-update/status").json, json::parse(R"({"running":false,"finished":false})"))
      << "a refused start starts nothing";

  auto started = Call(admin, "POST", "/api/self-update");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.json, json::parse(R"({"status":"started"})"));
  // Read as a member, because the status route needs only a signed-in caller.
  json::value state = settledState(member);
  ASSERT_TRUE(state.is_object()) << "the attempt never ended";
  EXPECT_EQ(state.at("running"), false);
  EXPECT_EQ(state.at("finished"), false);
  // The error names the failed step, the installer download from the closed port.
  EXPECT_TRUE(state.at("error").as_string().starts_with("download installer: ")) << state;
}

class SelfUpdateUpToDate : public SelfUpdateApi {
 protected:
  // Advertises the running version, so no update is available.
  SelfUpdateUpToDate() : SelfUpdateApi("0.4.1") {}
};

TEST_P(SelfUpdateUpToDate, AnAdminIsToldThereIsNothingToUpdate) {
  auto admin = MakeUser("admin");
  auto r = Call(admin, "POST", "/api/self-update");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json, json::parse(R"({"error":"already up to date","code":"HTTP_409"})"));
  // The 409 is returned before Start is called, so the updater stays in its initial state.
  EXPECT_EQ(Call(admin, "GET", "/api/self-update/status").json, json::parse(R"({"running":false,"finished":false})"));
}

// Each parameterized suite, the derived one included, needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Engines, SelfUpdateApi, database::testdb::kBothEngines, database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, SelfUpdateUpToDate, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
