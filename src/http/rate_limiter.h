// Fixed-window request limiter keyed by client address, counters in memory.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/context.h"

namespace http {

class FixedWindowLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  FixedWindowLimiter(int maxPerWindow, std::chrono::seconds window, Clock clock = std::chrono::steady_clock::now);

  // Counts one request for the key; false when the key is over its limit.
  bool Allow(std::string_view key);

  // Middleware answering 429 once a client address (ClientIP) is over its limit.
  Handler Middleware();

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    int count = 0;
  };

  void sweep(std::chrono::steady_clock::time_point now);

  const int max_;
  const std::chrono::seconds window_;
  Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
  std::chrono::steady_clock::time_point lastSweep_;
};

}  // namespace http
