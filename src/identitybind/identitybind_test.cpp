// Binding against a scripted hub: the whole flow, what the log shows (and
// never shows), each way a hub can fail, and the stored binding.
#include "identitybind/identitybind.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "platform/host.h"
#include "support/hub_test.h"

namespace identitybind {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The device code from startAnswer, which every flow test checks never reaches the log.
constexpr std::string_view kDeviceCode = "device-code-c0ffee";
constexpr std::string_view kStartPath = "/api/device-auth/start";
constexpr std::string_view kPollPath = "/api/device-auth/poll";
constexpr std::string_view kFailed = "identitybind: binding failed, starting up normally (connect tunnel service unaffected)";
constexpr std::string_view kAwaiting =
    "identitybind: open the URL below in a browser and enter the code to complete backend owner binding (awaiting "
    "approval)";

// Builds a start answer with fixed device and user codes; with a 20 ms hub second, startAnswer(30,
// 0) gives a 600 ms deadline and, the interval being raised to 1, a 20 ms pause.
std::string startAnswer(int expiresIn, int interval) {
  return R"({"device_code":"device-code-c0ffee","user_code":"WXYZ-9876","verification_uri":"https://hub.test/device",)"
         R"("expires_in":)" + std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}";
}

class BindingFlow : public testsupport::HubTest {
 protected:
  // The hub's seconds last 20 ms here.
  Options fast() const { return {.timeout = 2s, .hubSecond = 20ms}; }
  // Each run uses server-1 and Family, which the start body check below expects.
  void ensure(const Options& options) { EnsureBound(cfg_, db_, "server-1", "Family", options); }
  void ensure() { ensure(fast()); }
};

TEST_P(BindingFlow, PendingThenBoundIsStoredAndTheLogShowsOnlyWhatTheOwnerNeeds) {
  hub_.Answer({.method = "POST", .path = std::string(kStartPath), .body = startAnswer(30, 0)});
  // The two pending answers come before the bound one, so the flow must keep polling through them.
  hub_.Answer({.method = "POST", .path = std::string(kPollPath), .body = R"({"status":"pending"})", .times = 2});
  hub_.Answer({.method = "POST",
               .path = std::string(kPollPath),
               .body = R"({"status":"bound","owner_email":"owner@example.test","backend_token":"backend-token-5e1d"})"});
  // Returns only once the flow has ended, since EnsureBound runs it on the caller's thread.
  ensure();

  EXPECT_EQ(Setting("identity_backend_token"), kBackendToken);
  EXPECT_EQ(Setting("identity_owner_email"), kOwnerEmail);
  EXPECT_EQ(Setting("identity_bind_url"), hub_.BaseURL());
  auto current = CurrentBinding(db_);
  EXPECT_TRUE(current.bound);
  EXPECT_EQ(current.ownerEmail, kOwnerEmail);

  auto start = hub_.Received(std::string(kStartPath));
  ASSERT_EQ(start.size(), 1u);
  // Compared as parsed JSON, so key order and spacing in the request body do not matter.
  EXPECT_EQ(json::parse(start[0].at("body").as_string()), json::parse(R"({"server_id":"server-1","name":"Family"})"));
  auto polls = hub_.Received(std::string(kPollPath));
  // Each poll follows a 20 ms pause, so all three fit well inside the 600 ms deadline.
  ASSERT_EQ(polls.size(), 3u) << "two pending answers, then bound";
  for (const auto& p : polls) {
    EXPECT_EQ(json::parse(p.at("body").as_string()), json::parse(R"({"device_code":"device-code-c0ffee"})"));
  }

  auto awaiting = Logged(kAwaiting);
  ASSERT_EQ(awaiting.size(), 1u);
  EXPECT_EQ(awaiting[0]["level"], "INFO");
  EXPECT_EQ(awaiting[0]["verification_uri"], "https://hub.test/device");
  EXPECT_EQ(awaiting[0]["user_code"], "WXYZ-9876");
  // The seconds are logged as the hub sent them, not as scaled by the hub second.
  EXPECT_EQ(awaiting[0]["expires_in_seconds"], 30);
  EXPECT_EQ(Logged("identitybind: bound owner@example.test").size(), 1u);
  EXPECT_TRUE(Logged(kFailed).empty());
  // Neither the device code nor the token may appear in any record, the bound message included.
  ExpectNoneLogged({kDeviceCode, kBackendToken});
}

TEST_P(BindingFlow, SkipsWithoutAskingTheHub) {
  // With a stored token EnsureBound stops at the already-bound check; the binding is then cleared
  // so that the next two runs reach the skip-flag and empty-URL checks instead.
  Bind();
  ensure();
  auto bound = Logged("identitybind: already bound, skipping");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0]["owner_email"].as_string(), kOwnerEmail);

  ASSERT_TRUE(ClearBinding(db_));
  cfg_.SkipIdentityBind = true;
  ensure();
  EXPECT_EQ(Logged("identitybind: WANDERKIN_SKIP_IDENTITY_BIND=1, skipping identity binding").size(), 1u);
  cfg_.SkipIdentityBind = false;
  cfg_.HubURL = "";
  ensure();
  EXPECT_EQ(Logged("identitybind: HUB_URL not configured, skipping identity binding").size(), 1u);
  // None of the three runs reached the hub.
  EXPECT_TRUE(hub_.Received().empty());
}

// Every failure ends the attempt with one warning naming its cause, writes
// nothing and leaves the caller (start-up) going.
TEST_P(BindingFlow, EachFailureOfTheHubIsOneWarningAndWritesNothing) {
  // Each case scripts one start answer and one poll answer; an empty poll body marks a case meant
  // to fail before any poll.
  struct Case {
    std::string name;
    int startStatus;
    std::string start;
    int startDelayMs;
    int pollStatus;
    std::string poll;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"start failing", 500, "{}", 0, 200, "", "device-auth/start: unexpected status 500"},
      {"start beyond the deadline", 200, startAnswer(30, 0), 1500, 200, "", "device-auth/start: *"},
      {"start not JSON", 200, "Service Unavailable", 0, 200, "", "device-auth/start: cannot decode answer: *"},
      {"start missing the code", 200, R"({"verification_uri":"u","user_code":"c"})", 0, 200, "",
       "device-auth/start: response missing device_code or verification_uri"},
      {"poll failing", 200, startAnswer(30, 0), 0, 500, "{}", "device-auth/poll: unexpected status 500"},
      {"poll without status", 200, startAnswer(30, 0), 0, 200, R"({"backend_token":"backend-token-5e1d"})",
       "device-auth/poll: response missing status"},
      {"poll not JSON", 200, startAnswer(30, 0), 0, 200, "{\"status\":", "device-auth/poll: cannot decode answer: *"},
      {"bound without the e-mail", 200, startAnswer(30, 0), 0, 200,
       R"({"status":"bound","backend_token":"backend-token-5e1d"})",
       "device-auth/poll: bound response missing backend_token or owner_email"},
      {"bound without the token", 200, startAnswer(30, 0), 0, 200, R"({"status":"bound","owner_email":"o@x.test"})",
       "device-auth/poll: bound response missing backend_token or owner_email"},
      {"never approved", 200, startAnswer(3, 0), 0, 200, R"({"status":"pending"})",
       "device-auth/poll: timed out waiting for approval"},
      {"already expired", 200, startAnswer(0, 0), 0, 200, "", "device-auth/poll: timed out waiting for approval"},
  };
  // The hub and the log are reset per case, so each case's single warning is its own; the database
  // is not reset, and the checks below hold because no case writes a binding.
  for (const auto& c : cases) {
    hub_.Reset();
    logs_.Clear();
    hub_.Answer({.method = "POST", .path = std::string(kStartPath), .status = c.startStatus, .body = c.start,
                 .delayMs = c.startDelayMs});
    hub_.Answer({.method = "POST", .path = std::string(kPollPath), .status = c.pollStatus, .body = c.poll});
    // The 300 ms call timeout is shorter than the 1500 ms start delay, which makes the
    // start-beyond-deadline case fail; never approved gets a 60 ms deadline from expires_in 3.
    ensure({.timeout = 300ms, .hubSecond = 20ms});
    auto failed = Logged(kFailed);
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0]["level"], "WARN") << c.name;
    std::string error(failed[0]["error"].as_string());
    // A trailing star marks the expected text as a prefix, for errors whose remainder comes from a
    // lower layer.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    // Bound, URL and e-mail are all checked, since any one of the three writes would show a
    // partial binding.
    EXPECT_FALSE(CurrentBinding(db_).bound) << c.name;
    EXPECT_EQ(Setting("identity_bind_url"), "") << c.name;
    EXPECT_EQ(Setting("identity_owner_email"), "") << c.name;
    ExpectNoneLogged({kDeviceCode, kBackendToken});
  }
}

TEST_P(BindingFlow, AStopEndsTheFlowQuietly) {
  // With the default one-second hub second the first pause lasts five seconds and the deadline ten
  // minutes, so only a stop can end the run quickly.
  hub_.Answer({.method = "POST", .path = std::string(kStartPath), .body = startAnswer(600, 5)});
  hub_.Answer({.method = "POST", .path = std::string(kPollPath), .body = R"({"status":"pending"})"});
  std::stop_source stop;
  auto began = std::chrono::steady_clock::now();
  std::thread task([&] { ensure({.stop = stop.get_token()}); });
  // Waiting for the awaiting line makes the stop land after the start call, inside the first
  // pause.
  EXPECT_TRUE(Eventually([&] { return !Logged(kAwaiting).empty(); }));
  stop.request_stop();
  task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the five-second pause was cut short";
  EXPECT_TRUE(Logged(kFailed).empty());
  // The stop came during the pause before the first poll, so no poll was sent.
  EXPECT_TRUE(hub_.Received(std::string(kPollPath)).empty());
}

TEST_P(BindingFlow, StoredBindingIsReadAndCleared) {
  EXPECT_FALSE(CurrentBinding(db_).bound);
  ASSERT_TRUE(persistBinding(db_, "https://hub.test", "t", "o@x.test"));
  auto bound = CurrentBinding(db_);
  EXPECT_TRUE(bound.bound);
  EXPECT_EQ(bound.ownerEmail, "o@x.test");
  EXPECT_EQ(Setting("identity_bind_url"), "https://hub.test");
  ASSERT_TRUE(ClearBinding(db_));
  auto cleared = CurrentBinding(db_);
  EXPECT_FALSE(cleared.bound);
  EXPECT_EQ(cleared.ownerEmail, "");
  EXPECT_EQ(Setting("identity_bind_url"), "");

  // StartBind checks the URL before contacting any hub.
  auto unconfigured = StartBind("", "server-1", "Family");
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().Text(), "identity URL not configured");
}

TEST_P(BindingFlow, TheDisplayNameIsTheWorkspaceElseTheHost) {
  cfg_.WorkspaceName.Set("Family trips");
  EXPECT_EQ(bindDisplayName(cfg_), "Family trips");
  cfg_.WorkspaceName.Set("");
  std::string host = platform::HostName();
  // The host name may be empty, in which case the fixed fallback is expected.
  EXPECT_EQ(bindDisplayName(cfg_), host.empty() ? "wanderkin" : host);
}

// Every test runs once per database engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, BindingFlow, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace identitybind
