// The wall clock as a dependency: code that reads the time takes a Clock,
// so tests can drive it.
#pragma once

#include <chrono>
#include <functional>

namespace core {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

}  // namespace core
