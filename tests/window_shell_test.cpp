// The window shell on a real X server (Xvfb) with a real web view: the page
// calls host methods through the bridge and the close is the host's to decide.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <glib.h>
#include <thread>
#include <unistd.h>

#include "platform/tray.h"
#include "platform/window.h"
#include "support/virtual_display.h"

namespace {

constexpr std::string_view kPage = "<!doctype html><html><body><p id=p>page</p></body></html>";

// Ends the window if the page never reports, so a broken bridge fails the
// test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(platform::Shell*& shell, std::atomic<bool>& fired) : thread_([this, &shell, &fired] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; }) && shell) {
        fired = true;
        shell->Quit();
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class WindowShell : public ::testing::Test {
 protected:
  // One display for the suite: GTK stays connected to the first it opens.
  static void SetUpTestSuite() { display_ = new testsupport::VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_->Ok()) {
      if (testsupport::DisplayRequired()) FAIL() << display_->Why();
      GTEST_SKIP() << display_->Why();
    }
    setenv("DISPLAY", display_->Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

  // A window over kPage with `methods`, running `script` after the load;
  // the page's first report is returned and closes the window.
  std::string RunPage(std::map<std::string, platform::PageMethod, std::less<>> methods, std::string script,
                      platform::WindowHooks hooks = {}) {
    platform::Shell* shell = nullptr;
    std::atomic<bool> timedOut{false};
    std::string report;
    platform::WindowOptions o;
    o.title = "test";
    o.width = 400;
    o.height = 300;
    o.startHidden = false;
    o.files = [](std::string_view path) -> std::optional<platform::PageFile> {
      if (path == "/") return platform::PageFile{kPage, "text/html"};
      return std::nullopt;
    };
    o.methods = std::move(methods);
    o.testScript = std::move(script);
    auto startup = hooks.startup;
    o.hooks = hooks;
    o.hooks.startup = [&, startup](platform::Shell& s) {
      shell = &s;
      if (startup) startup(s);
    };
    o.testReport = [&](std::string_view text) {
      if (!report.empty()) return;
      report = std::string(text);
      if (report.empty()) report = "(empty)";
      shell->Quit();
    };
    {
      Watchdog watchdog(shell, timedOut);
      auto ran = platform::RunWindow(std::move(o));
      EXPECT_TRUE(ran) << ran.error().Text();
    }
    EXPECT_FALSE(timedOut) << "the page never reported";
    return report;
  }

  static testsupport::VirtualDisplay* display_;
};
testsupport::VirtualDisplay* WindowShell::display_ = nullptr;

// Results, errors and concurrent calls travel as data and find their own promise.
TEST_F(WindowShell, CallsResolveAndRejectWithTheirOwnAnswers) {
  const std::string nasty = "quote \" back \\ </script> ${x} `t` \u2028 end";
  std::map<std::string, platform::PageMethod, std::less<>> methods;
  methods["Echo"] = [](const boost::json::array& args) -> core::Result<boost::json::value> {
    // Out of order on purpose: later calls answer first.
    if (!args.empty() && args[0].is_int64()) std::this_thread::sleep_for(std::chrono::milliseconds(200 - 20 * args[0].as_int64()));
    return boost::json::value(args);
  };
  methods["Fail"] = [&](const boost::json::array&) -> core::Result<boost::json::value> {
    return core::Fail(nasty + " \xff");
  };
  std::string report = RunPage(std::move(methods), R"JS((async () => {
    const out = {};
    out.echo = await App.Echo({ s: "x\"</script>\u2028", n: [1, 2.5, null] }, true);
    out.many = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((i) => App.Echo(i)));
    try { await App.Fail(); out.failed = "resolved"; } catch (e) { out.failed = e; }
    out.page = document.getElementById("p").textContent;
    out.missing = await fetch("/missing").then((r) => "status " + r.status, () => "refused");
    window.webkit.messageHandlers.wanderkinReport.postMessage(JSON.stringify(out));
  })())JS");
  ASSERT_FALSE(report.empty());
  auto got = boost::json::parse(report).as_object();
  EXPECT_EQ(got["echo"], boost::json::parse(R"([{"s":"x\"</script>\u2028","n":[1,2.5,null]},true])"));
  EXPECT_EQ(got["many"], boost::json::parse("[[0],[1],[2],[3],[4],[5],[6],[7]]"));
  // The byte that is not UTF-8 arrives replaced, the rest as it was.
  EXPECT_EQ(got["failed"], boost::json::value(nasty + " \xef\xbf\xbd"));
  EXPECT_EQ(got["page"], "page");
  EXPECT_EQ(got["missing"], "refused");
}

TEST_F(WindowShell, TheHostDecidesTheClose) {
  int asked = 0;
  bool shutDown = false;
  std::atomic<bool> allow{false};
  platform::Shell* shell = nullptr;
  platform::WindowHooks hooks;
  hooks.startup = [&](platform::Shell& s) { shell = &s; };
  hooks.beforeClose = [&] {
    ++asked;
    return !allow.load();
  };
  hooks.shutdown = [&] { shutDown = true; };
  std::map<std::string, platform::PageMethod, std::less<>> methods;
  // The first quit is refused (the window only hides); the page then asks
  // for the real one, as a tray's quit item would.
  methods["Refused"] = [&](const boost::json::array&) -> core::Result<boost::json::value> {
    shell->Quit();
    return nullptr;
  };
  methods["Allow"] = [&](const boost::json::array&) -> core::Result<boost::json::value> {
    allow = true;
    return nullptr;
  };
  std::string report = RunPage(std::move(methods), R"JS((async () => {
    await App.Refused();
    await new Promise((r) => setTimeout(r, 300));
    await App.Allow();
    window.webkit.messageHandlers.wanderkinReport.postMessage("done");
  })())JS",
                               hooks);
  EXPECT_EQ(report, "done");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(shutDown);
}

// The tray starts beside the window, also with no session bus to find a
// tray host on, and writes its icon where the indicator looks.
TEST_F(WindowShell, TrayStartsWithItsIcon) {
  std::unique_ptr<platform::Tray> tray;
  std::string failed;
  int opened = 0;
  platform::WindowHooks hooks;
  hooks.startup = [&](platform::Shell& s) {
    platform::TrayOptions o;
    o.tooltip = "test tray";
    o.items = {{"Open", "Show the window", [&] { ++opened; s.Show(); }}, {"", "", nullptr}, {"Quit", "", [&] { s.Quit(); }}};
    o.clickItem = 0;
    auto made = platform::StartTray(std::move(o));
    if (made) tray = std::move(*made);
    else failed = made.error().Text();
  };
  std::string report = RunPage({}, "window.webkit.messageHandlers.wanderkinReport.postMessage('up')", hooks);
  EXPECT_EQ(report, "up");
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(tray);
  auto icon = std::filesystem::path(g_get_user_runtime_dir()) / ("wanderkin-" + std::to_string(getuid())) / "wanderkin-tray.svg";
  EXPECT_TRUE(std::filesystem::file_size(icon) > 100) << icon;
  tray.reset();
  EXPECT_EQ(opened, 0);
}

TEST(WindowShellWithoutDisplay, FailsAtOnce) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  bool started = false;
  platform::WindowOptions o;
  o.hooks.startup = [&](platform::Shell&) { started = true; };
  auto ran = platform::RunWindow(std::move(o));
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().Text().find("no display"), std::string::npos);
  EXPECT_FALSE(started);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
