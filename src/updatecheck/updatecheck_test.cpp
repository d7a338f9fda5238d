// Version comparison as one table, and the checker against a scripted hub.
#include "updatecheck/updatecheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_service.h"

namespace updatecheck {
namespace {

using namespace std::chrono_literals;

TEST(Versions, ComparedPartByPart) {
  struct Case {
    std::string a, b;
    bool newer;
  } cases[] = {
      {"1.2.10", "1.2.9", true},   {"1.2.9", "1.2.10", false}, {"1.2", "1.2.0", false},   {"1.2.0", "1.2", false},
      {"v1.3", "1.2.9", true},     {" 2 ", "v1.9.9", true},    {"1.0.0-beta", "0.9", false}, {"dev", "0.1", false},
      {"0.1", "dev", false},       {"", "0.1", false},         {"1.0.1", "1.0.1", false},  {"1.0.0.1", "1.0", true},
      {"+2.0", "1.9", true},       {"-1", "0", false},         {"0", "-1", true},          {"V2", "1", false},
      {"1..2", "1", false},        {"1.", "0", false},         {"+-1", "-2", false},       {"1.x", "0", false},
      {"99999999999999999999", "1", false},  // beyond 64 bits
  };
  // Both inputs go through IsNewer, so unparseable versions on either side must give false.
  for (const auto& c : cases) EXPECT_EQ(IsNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;

  // Each part may carry its own sign.
  EXPECT_EQ(parseVersion("v1.-2.+3"), (std::vector<std::int64_t>{1, -2, 3}));
  // The largest 64-bit value still parses after trimming.
  EXPECT_EQ(parseVersion(" 9223372036854775807 "), (std::vector<std::int64_t>{INT64_MAX}));
  EXPECT_EQ(parseVersion("vdev"), std::nullopt);
  // A space inside a part makes the parse fail.
  EXPECT_EQ(parseVersion("1.0 .1"), std::nullopt);
  EXPECT_EQ(normVer("  v1.2 \n"), "1.2");
  EXPECT_EQ(normVer("vv1"), "v1");
  EXPECT_EQ(normVer("V1"), "V1");
}

// Polls every 10 ms, up to 500 times (about 5 s), then checks one last time.
template <class F>
bool eventually(F&& f) {
  for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(10ms);
  return f();
}

TEST(Checker, WithoutAHubItNeverChecks) {
  // A base of only white space trims to empty, so there is no hub and no loop.
  auto checker = Start("  ", {.version = "v0.4.1"});
  checker->Refresh();
  auto s = checker->Status();
  EXPECT_EQ(s.CurrentVersion, "0.4.1");
  EXPECT_EQ(s.LatestVersion, "0.4.1");
  EXPECT_FALSE(s.UpdateAvailable);
  EXPECT_EQ(s.DownloadURL, "");
  EXPECT_EQ(s.ToJSON().if_contains("download_url"), nullptr);
}

TEST(Checker, KeepsWhatTheHubLastSaidAndFailuresChangeNothing) {
  testsupport::ScriptedService hub;
  ASSERT_TRUE(hub.Ok());
  hub.Answer({.path = "/download/version.json", .body = R"({"version":"0.4.2"})"});
  // The checker reads this clock on its own thread, so the fake time is guarded by a mutex.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::mutex mu;
  auto clock = [&] {
    std::lock_guard lock(mu);
    return now;
  };
  auto move = [&](std::chrono::seconds by) {
    std::lock_guard lock(mu);
    now += by;
  };
  std::string base = hub.BaseURL();
  // Padding and trailing slashes exercise Start's trimming; the DownloadURL check expects the
  // clean base.
  base.insert(0, "  ").append("/// ");
  auto checker = Start(base, {.now = clock, .version = "0.4.1"});
  EXPECT_EQ(checker->Status().DownloadURL, hub.BaseURL() + "/download");
  ASSERT_TRUE(eventually([&] { return checker->Status().LatestVersion == "0.4.2"; })) << "the check at start";

  // A newer version, one that is not a version, then an older one.
  struct Step {
    std::string body, latest;
    bool available;
  } steps[] = {
      {R"({"version":"v0.5.0"})", "0.5.0", true},
      {R"({"version":"banana"})", "banana", false},
      {R"({"other":1})", "", false},
      {R"({"version":"0.4.0"})", "0.4.0", false},
  };
  // Starts at 1, for the check made at start.
  size_t calls = 1;
  for (const auto& step : steps) {
    hub.Answer({.path = "/download/version.json", .body = step.body});
    checker->Refresh();
    // The check at start stamped the time, so a Refresh before the clock moves is ignored.
    EXPECT_EQ(hub.Received().size(), calls) << "two minutes have not passed";
    // Exactly two minutes is enough, because only shorter gaps are skipped.
    move(2min);
    checker->Refresh();
    ++calls;
    ASSERT_TRUE(eventually([&] { return checker->Status().LatestVersion == step.latest; })) << step.body;
    EXPECT_EQ(checker->Status().UpdateAvailable, step.available) << step.body;
    EXPECT_EQ(hub.Received().size(), calls);
  }
  for (std::string body : {"", "not json"}) {
    hub.Answer({.path = "/download/version.json", .status = body.empty() ? 404 : 200, .body = body});
    // Three minutes past the last stamp, so Refresh is allowed.
    move(3min);
    checker->Refresh();
    ++calls;
    ASSERT_TRUE(eventually([&] { return hub.Received().size() == calls; }));
    // Waits for the check to finish after the request arrives, since a status that does not change
    // cannot be polled for.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(checker->Status().LatestVersion, "0.4.0") << "a failed check changes nothing: " << body;
  }
}

}  // namespace
}  // namespace updatecheck
