// Background loops and tasks: out-of-turn passes, and stopping that never
// waits out a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/periodic.h"
#include "service/tasks.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// Polls f about every 10 ms for up to roughly 5 s, then returns one final check, so a slow machine
// delays these tests rather than failing them.
template <class F>
bool eventually(F&& f) {
  for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(10ms);
  return f();
}

TEST(Periodic, RunNowAddsAPassWithoutWaitingForTheSchedule) {
  std::atomic<int> passes{0};
  Periodic loop(1h, [&](std::stop_token) { ++passes; });
  ASSERT_TRUE(eventually([&] { return passes == 1; }));
  loop.RunNow();
  EXPECT_TRUE(eventually([&] { return passes == 2; }));
  // The wait after the second pass shows that one RunNow call caused exactly one extra pass, not a
  // run of them, before the hourly schedule.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(passes, 2) << "one request, one pass";
}

TEST(Tasks, DestroyingTheGroupStopsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  auto began = std::chrono::steady_clock::now();
  {
    Tasks tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.Spawn([&](std::stop_token stop) {
        if (!Pause(stop, 1h)) ++ended;
      });
    }
    std::stop_source one = tasks.Spawn([&](std::stop_token stop) {
      if (!Pause(stop, 1h)) ++ended;
    });
    one.request_stop();
    EXPECT_TRUE(eventually([&] { return ended == 1; })) << "a source stops its own task";
  }
  // The three unstopped tasks only count once their hour-long pauses are cut short, so reaching 4
  // well under 30 s shows that destruction stopped and joined them.
  EXPECT_EQ(ended, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(Pause({}, 1ms)) << "a pause that runs out";
}

}  // namespace
}  // namespace service
