// Background tasks that end with their owner: each runs on a thread of its
// own with a stop token, and destroying the group asks every task to stop
// and waits for it. Tasks that call out (the hub) pass the token on, so a
// stop ends their calls too.
//
//   service::Tasks tasks;
//   std::stop_source cancel = tasks.Spawn([](std::stop_token stop) { ... });
//   cancel.request_stop();   // this task only
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace service {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  // Starts `task` on a thread of its own; the source stops it. Once the
  // group is being destroyed, nothing starts and the source is stopped.
  std::stop_source Spawn(std::function<void(std::stop_token)> task);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::list<Task> tasks_;
};

// Waits `d`, or less when `stop` is requested; false when it was.
bool Pause(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace service
