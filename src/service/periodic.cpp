#include "service/periodic.h"

namespace service {

Periodic::Periodic(std::chrono::milliseconds every, Pass pass) : every_(every), pass_(std::move(pass)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void Periodic::run(std::stop_token stop) {
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    pass_(stop);
    next += every_;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::unique_lock lock(mu_);
    wake_.wait_until(lock, stop, next, [] { return false; });
  }
}

}  // namespace service
