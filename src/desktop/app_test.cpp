// The settings window's host object without a window: binding against a
// scripted hub, the data-folder move, update status, the page's argument
// checks and the close hook, with a recording shell and system.
#include "desktop/app.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "identitybind/identitybind.h"
#include "support/hub_test.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The two hub endpoints of a bind flow; tests script their answers and read back what was sent by
// these paths.
constexpr std::string_view kStartPath = "/api/device-auth/start";
constexpr std::string_view kPollPath = "/api/device-auth/poll";
// The expires_in of 60 seconds sets the flow's deadline, which the expiry test passes by moving
// the fixture clock 61 seconds; device_code and interval are for the host, not the page.
constexpr std::string_view kStartAnswer =
    R"({"device_code":"device-code-c0ffee","user_code":"WXYZ-9876","verification_uri":"https://hub.test/device",)"
    R"("expires_in":60,"interval":5})";

// Counts window calls and records opened URLs, so a test can check what the host asked of the
// shell without any window.
struct RecordingShell : platform::Shell {
  void Show() override { shown++; }
  void Hide() override { hidden++; }
  void Quit() override { quits++; }
  // Returns whatever a test put in picked, empty by default, for any title or start folder asked.
  core::Result<std::string> PickFolder(std::string_view, std::string_view) override { return picked; }
  void OpenURL(std::string_view url) override { opened.emplace_back(url); }
  int shown = 0, hidden = 0, quits = 0;
  std::string picked;
  std::vector<std::string> opened;
};

// Every test runs once per database engine (see the instantiation at the end), each with a fresh
// host bound to the scripted hub's database.
class Host : public testsupport::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // A skip or fatal failure in the base setup ends the test before its body runs, so the host is
    // left unbuilt.
    if (IsSkipped() || HasFatalFailure()) return;
    cfg_.DataDir = "/srv/wanderkin-data";
    cfg_.WorkspaceName.Set("Family");
    // With an empty hub address the checker reports the running version and never a newer one, as
    // the update-status test expects.
    update_ = updatecheck::Start("");
    // The host's clock is now_, so a test moves time by adding to it; the 300 ms poll time-out is
    // what the 1500 ms delayed hub answer in the poll-failure test exceeds.
    host_ = std::make_unique<App>(Parts{.cfg = cfg_, .db = db_, .update = update_.get()}, system(),
                                  Options{.pollTimeout = 300ms, .now = [this] { return now_; }});
    // Startup hands over the recording shell, so opened URLs, hides and quits are read through
    // shell_.
    host_->Startup(shell_);
  }

  // Each hook captures the fixture, so tests steer it through the fields below and read back what
  // it was asked.
  System system() {
    return {.getAutoStart = [this] { return autoStart_; },
            .setAutoStart = [this](bool on) -> core::Result<void> {
              // A set error fails the call and leaves autoStart_ unchanged.
              if (!autoStartError_.empty()) return core::Fail(autoStartError_);
              autoStart_ = on;
              return {};
            },
            .executablePath = [] { return core::Result<std::string>("/opt/wanderkin/wanderkin"); },
            .startDetached = [this](const std::string& path, const std::vector<std::string>& args) -> core::Result<void> {
              // Recorded before the failure check, so failed starts count too: the data-folder
              // test sees two starts, the first of them failed.
              started_.push_back({path, args});
              if (startFails_) return core::Fail("no such file");
              return {};
            },
            .setDataDirPointer = [this](std::string_view folder) -> core::Result<void> {
              pointers_.emplace_back(folder);
              return {};
            }};
  }

  // A page call as the shell makes it.
  core::Result<json::value> call(std::string_view method, std::string_view args = "[]") {
    auto methods = host_->Methods();
    auto m = methods.find(method);
    if (m == methods.end()) return core::Fail("no method " + std::string(method));
    // as_array throws unless args is a JSON array; every test passes one.
    return m->second(json::parse(args).as_array());
  }

  // Starts at the real time but changes only when a test adds to it.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  RecordingShell shell_;
  std::unique_ptr<updatecheck::Checker> update_;
  std::unique_ptr<App> host_;
  bool autoStart_ = false;
  std::string autoStartError_;
  bool startFails_ = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> started_;
  std::vector<std::string> pointers_;
};

// The page sees a trimmed start answer, pending while the hub says authorization_pending, then
// bound with the owner; the token goes only to the settings store and the flow is dropped once
// bound.
TEST_P(Host, BindsThroughStartAndPollsAndForgetsTheFlowOnceBound) {
  auto early = host_->PollBind();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "binding flow not started yet");

  hub_.Answer({.method = "POST", .path = std::string(kStartPath), .body = std::string(kStartAnswer)});
  // times 1 makes only the first poll pending; the second poll gets the bound answer below.
  hub_.Answer({.method = "POST", .path = std::string(kPollPath), .body = R"({"status":"authorization_pending"})", .times = 1});
  hub_.Answer({.method = "POST", .path = std::string(kPollPath),
               .body = R"({"status":"bound","owner_email":"owner@example.test","backend_token":"tok-1"})"});

  auto started = call("StartBind");
  ASSERT_TRUE(started) << started.error().Text();
  // device_code and interval from the hub are not handed to the page.
  EXPECT_EQ(*started, json::parse(R"({"verification_uri":"https://hub.test/device","user_code":"WXYZ-9876","expires_in":60})"));
  EXPECT_EQ(shell_.opened, std::vector<std::string>{"https://hub.test/device"});
  auto sent = hub_.Received(std::string(kStartPath));
  ASSERT_EQ(sent.size(), 1u);
  // The workspace name set in SetUp is what the hub is asked to bind.
  EXPECT_EQ(json::parse(sent[0].at("body").as_string()).at("name"), "Family");

  EXPECT_EQ(call("PollBind").value(), json::parse(R"({"status":"pending"})"));
  // The backend_token of the hub's answer does not reach the page.
  EXPECT_EQ(call("PollBind").value(), json::parse(R"({"status":"bound","owner_email":"owner@example.test"})"));
  EXPECT_EQ(json::parse(hub_.Received(std::string(kPollPath))[0].at("body").as_string()).at("device_code"),
            "device-code-c0ffee");
  EXPECT_EQ(call("AccountStatus").value(), json::parse(R"({"bound":true,"owner_email":"owner@example.test"})"));
  EXPECT_EQ(Setting("identity_backend_token"), "tok-1");
  // A bound flow is forgotten, so another poll fails just like one before any start.
  EXPECT_EQ(host_->PollBind().error().Text(), "binding flow not started yet");

  ASSERT_TRUE(call("Unbind"));
  EXPECT_EQ(call("AccountStatus").value(), json::parse(R"({"bound":false,"owner_email":""})"));
}

// An expired flow is reported as expired once and then dropped, and no poll request ever reaches
// the hub.
TEST_P(Host, AFlowPastItsDeadlineExpiresOnceWithoutAskingTheHub) {
  hub_.Answer({.method = "POST", .path = std::string(kStartPath), .body = std::string(kStartAnswer)});
  ASSERT_TRUE(host_->StartBind());
  // 61 seconds is past the 60 second expires_in of kStartAnswer.
  now_ += 61s;
  EXPECT_EQ(call("PollBind").value(), json::parse(R"({"status":"expired"})"));
  EXPECT_EQ(host_->PollBind().error().Text(), "binding flow not started yet");
  EXPECT_TRUE(hub_.Received(std::string(kPollPath)).empty());
}

// Both refusals come before any hub request or browser opening.
TEST_P(Host, StartWhileBoundOrWithoutHubNeverContactsTheHub) {
  Bind();
  EXPECT_EQ(host_->StartBind().error().Text(), "already bound — unbind first, then sign in again");
  ASSERT_TRUE(identitybind::ClearBinding(db_));
  // The binding is cleared first, so the second refusal is about the hub address and not the
  // binding.
  cfg_.HubURL.clear();
  EXPECT_EQ(host_->StartBind().error().Text(), "HUB_URL not configured, cannot bind account");
  EXPECT_TRUE(hub_.Received().empty());
  EXPECT_TRUE(shell_.opened.empty());
}

// None of these polls returns an error result: a slow or failing hub keeps the flow pending, and a
// bound answer without a token reports error, yet each leaves the account unbound and the flow in
// place.
TEST_P(Host, EachWayAPollCanGoWrongKeepsOrEndsTheFlowAsThePageExpects) {
  struct Case {
    const char* name;
    testsupport::Scripted poll;
    std::string status, error;
    bool stillPending;
  };
  const Case cases[] = {
      {"hub slower than the poll's time-out", {.method = "POST", .body = R"({"status":"bound"})", .delayMs = 1500},
       "pending", "Timeout", true},
      {"hub failing", {.method = "POST", .status = 500, .body = "{}"}, "pending", "unexpected status 500", true},
      {"bound without a token",
       {.method = "POST", .body = R"({"status":"bound","owner_email":"owner@example.test"})"},
       "error", "binding response missing required fields", true},
  };
  hub_.Answer({.method = "POST", .path = std::string(kStartPath), .body = std::string(kStartAnswer)});
  ASSERT_TRUE(host_->StartBind());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave path unset; it is filled in on a copy.
    auto poll = c.poll;
    poll.path = std::string(kPollPath);
    hub_.Answer(poll);
    auto polled = host_->PollBind();
    ASSERT_TRUE(polled) << polled.error().Text();
    EXPECT_EQ(polled->status, c.status);
    EXPECT_NE(polled->error.find(c.error), std::string::npos) << polled->error;
    EXPECT_TRUE(polled->ownerEmail.empty());
    EXPECT_FALSE(host_->AccountStatus().bound);
  }
  // A further poll still reaches the hub and reads pending, so none of the failures ended the
  // flow.
  hub_.Answer({.method = "POST", .path = std::string(kPollPath), .body = R"({"status":"pending"})"});
  EXPECT_EQ(host_->PollBind()->status, "pending") << "the flow stays after failed polls";
}

// Blank input is refused before anything is saved or started; a failed start keeps the saved
// pointer and the program running; a successful one saves, starts the same executable with no
// arguments and quits.
TEST_P(Host, MovingTheDataFolderSavesStartsTheProgramAndQuitsOrSaysWhy) {
  auto blank = host_->SetDataDirAndRestart("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "please select a data directory first");
  EXPECT_TRUE(pointers_.empty());
  EXPECT_TRUE(started_.empty());

  startFails_ = true;
  // The surrounding spaces are trimmed: pointers_ later holds /mnt/new for this call.
  auto unstarted = call("SetDataDirAndRestart", R"([" /mnt/new "])");
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().Text(),
            "saved, but couldn't restart automatically — please close and reopen Wanderkin manually");
  EXPECT_FALSE(host_->Quitting());

  startFails_ = false;
  ASSERT_TRUE(call("SetDataDirAndRestart", R"(["/mnt/new"])"));
  // One pointer from the failed restart and one from the successful one.
  EXPECT_EQ(pointers_, (std::vector<std::string>{"/mnt/new", "/mnt/new"}));
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[1].first, "/opt/wanderkin/wanderkin");
  EXPECT_TRUE(started_[1].second.empty()) << "the new instance starts with its window shown";
  EXPECT_TRUE(host_->Quitting());
  EXPECT_EQ(shell_.quits, 1);
}

// While the program runs, a close becomes a hide and BeforeClose returns true; after Quit it
// returns false without hiding, so the window may close.
TEST_P(Host, ClosingHidesUntilTheProgramQuits) {
  EXPECT_TRUE(host_->BeforeClose());
  EXPECT_EQ(shell_.hidden, 1);
  host_->Quit();
  EXPECT_FALSE(host_->BeforeClose());
  EXPECT_EQ(shell_.hidden, 1);
  EXPECT_EQ(shell_.quits, 1);
}

// With an empty hub the current and latest versions match and no update is offered; an App built
// without a checker reports empty versions.
TEST_P(Host, UpdateStatusWithoutAHubShowsTheRunningVersionAndAnUpdaterAtRest) {
  auto status = call("GetUpdateStatus");
  ASSERT_TRUE(status);
  std::string running = update_->Status().CurrentVersion;
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(*status, json::parse(R"({"current_version":")" + running + R"(","latest_version":")" + running +
                                 R"(","update_available":false,"download_url":""})"));
  EXPECT_EQ(call("SelfUpdateState").value(), json::parse(R"({"running":false,"finished":false})"));
  ASSERT_TRUE(call("UpdateNow")) << "nothing to update: no-op";

  // Built without Startup and without an update checker.
  App bare(Parts{.cfg = cfg_, .db = db_}, system());
  EXPECT_EQ(bare.GetUpdateStatus().ToJSON(),
            json::parse(R"({"current_version":"","latest_version":"","update_available":false,"download_url":""})"));
  EXPECT_EQ(bare.GetConnectStatus(), "unconfigured");
}

// The count is checked before the kind, and a refused call never reaches the system hooks, as
// autoStart_ staying false shows.
TEST_P(Host, PageCallsAreCheckedForCountAndKindBeforeTheyRun) {
  struct Case {
    const char* method;
    const char* args;
    const char* error;
  };
  const Case refused[] = {
      {"SetAutoStart", "[]", "App.SetAutoStart takes 1 argument, got 0"},
      {"SetAutoStart", R"(["yes"])", "App.SetAutoStart: argument 1 must be a boolean"},
      {"SetConnectCustomURL", "[true]", "App.SetConnectCustomURL: argument 1 must be a string"},
      {"AccountStatus", "[1]", "App.AccountStatus takes 0 arguments, got 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method);
    auto r = call(c.method, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_FALSE(autoStart_);

  ASSERT_TRUE(call("SetAutoStart", "[true]"));
  EXPECT_EQ(call("GetAutoStart").value(), json::value(true));
  autoStartError_ = "failed to open start-on-boot settings: denied";
  // The system's error text is passed to the page unchanged.
  EXPECT_EQ(call("SetAutoStart", "[false]").error().Text(), autoStartError_);
  EXPECT_EQ(call("GetDataDir").value(), json::value("/srv/wanderkin-data"));
  shell_.picked = "/mnt/other";
  EXPECT_EQ(call("PickDataDir").value(), json::value("/mnt/other"));
}

// Window(true) asks for a window that starts hidden.
TEST_P(Host, TheWindowServesThePageWithItsMethodsAndHooks) {
  auto window = host_->Window(true);
  EXPECT_EQ(window.title, "Wanderkin Settings");
  EXPECT_EQ((std::array{window.width, window.height, window.minWidth, window.minHeight}), (std::array{460, 700, 380, 520}));
  EXPECT_TRUE(window.startHidden);
  EXPECT_EQ(window.background, (std::array<std::uint8_t, 4>{15, 20, 32, 255}));
  EXPECT_EQ(window.methods.size(), host_->Methods().size());
  auto page = window.files("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->contentType.starts_with("text/html"));
  EXPECT_NE(page->body.find("Content-Security-Policy"), std::string_view::npos);
  EXPECT_TRUE(window.files("/app.js"));
  // PageFiles matches embedded paths exactly, so a path climbing out of the page folder finds
  // nothing.
  EXPECT_FALSE(window.files("/../CMakeLists.txt"));
  EXPECT_FALSE(window.files("/missing.js"));
  ASSERT_TRUE(window.hooks.beforeClose);
  // The hook answers true while the program runs, as BeforeClose does.
  EXPECT_TRUE(window.hooks.beforeClose());
}

// kBothEngines runs each test on both database engines, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, Host, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace desktop
