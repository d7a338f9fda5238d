/*
 * Runs the pass on a thread the constructor starts: a pass at once, then a wait for the next tick,
 * a RunNow request or a stop.
 */
#include "service/periodic.h"

#include <algorithm>

namespace service {

Periodic::Periodic(std::chrono::milliseconds every, Pass pass) : every_(every), pass_(std::move(pass)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void Periodic::RunNow() {
  {
    std::lock_guard lock(mu_);
    soon_ = true;
  }
  wake_.notify_one();
}

void Periodic::run(std::stop_token stop) {
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mu_);
      // Cleared before the pass, so a RunNow that arrives during the pass is kept and starts
      // another pass right after it.
      soon_ = false;
    }
    pass_(stop);
    auto now = std::chrono::steady_clock::now();
    // A pass out of turn leaves the next regular one where it was.
    if (now >= next) next = std::max(next + every_, now);
    std::unique_lock lock(mu_);
    wake_.wait_until(lock, stop, next, [this] { return soon_; });
  }
}

}  // namespace service
