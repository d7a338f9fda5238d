/*
 * Counts requests per key in fixed windows kept in one mutex-guarded map. Allow restarts a key's
 * expired window before counting; Middleware refuses a client address over its limit with 429 and
 * a Retry-After of the window's seconds.
 */
#include "http/rate_limiter.h"

#include "http/client_ip.h"

namespace http {

FixedWindowLimiter::FixedWindowLimiter(int maxPerWindow, std::chrono::seconds window, Clock clock)
    : max_(maxPerWindow), window_(window), clock_(std::move(clock)), lastSweep_(clock_()) {}

void FixedWindowLimiter::sweep(std::chrono::steady_clock::time_point now) {
  // Expired windows are dropped once per window so the map stays small.
  if (now - lastSweep_ < window_) return;
  lastSweep_ = now;
  std::erase_if(windows_, [&](const auto& kv) { return now - kv.second.start >= window_; });
}

bool FixedWindowLimiter::Allow(std::string_view key) {
  auto now = clock_();
  std::lock_guard lock(mu_);
  sweep(now);
  auto [it, inserted] = windows_.try_emplace(std::string(key), Window{now, 0});
  Window& w = it->second;
  if (now - w.start >= window_) w = Window{now, 0};
  // With max_ 3, the fourth and later calls in one window return false.
  return ++w.count <= max_;
}

Handler FixedWindowLimiter::Middleware() {
  return [this](Context& c) -> core::Result<void> {
    if (!Allow(ClientIP(c))) {
      c.SetHeader("Retry-After", std::to_string(window_.count()));
      return core::HttpFail(429, "Too Many Requests");
    }
    return c.Next();
  };
}

}  // namespace http
