// A task on a thread of its own: a pass at once, then one every `every`;
// passes never overlap, and ticks missed during a long pass collapse into
// the next. RunNow asks for a pass out of turn. Destroying it stops the
// thread after the pass in progress, which may watch its stop token to end
// early.
//
//   service::Periodic loop(std::chrono::hours(24), [&](std::stop_token stop) { ... });
//   loop.RunNow();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace service {

class Periodic {
 public:
  using Pass = std::function<void(std::stop_token)>;
  Periodic(std::chrono::milliseconds every, Pass pass);
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // A pass as soon as the one in progress (if any) ends; the schedule of
  // the regular passes stays as it was.
  void RunNow();

 private:
  void run(std::stop_token stop);

  std::chrono::milliseconds every_;
  Pass pass_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool soon_ = false;  // under mu_
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace service
