/*
 * Runs each task on a jthread listed with a done flag its thread sets on return; Spawn joins
 * flagged threads while adding one, and the destructor closes the group, stops and joins all.
 */
#include "service/tasks.h"

#include <condition_variable>

namespace service {

Tasks::~Tasks() {
  std::list<Task> running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Joining happens after the lock is released, so a task calling Spawn meanwhile gets a stopped
    // source instead of blocking on mu_.
    running.swap(tasks_);
  }
  for (auto& t : running) t.thread.request_stop();
  // jthread joins as it goes.
}

std::stop_source Tasks::Spawn(std::function<void(std::stop_token)> task) {
  // Declared before the lock, so its threads are joined after mu_ is released.
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  if (closed_) {
    std::stop_source stopped;
    stopped.request_stop();
    return stopped;
  }
  // Finished threads are joined here, so a long life leaves none behind.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  Task& t = tasks_.emplace_back(Task{done, {}});
  t.thread = std::jthread([task = std::move(task), done](std::stop_token stop) {
    task(std::move(stop));
    done->store(true);
  });
  return t.thread.get_stop_source();
}

bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace service
