// Pieces of the record format, shared by the logger and its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <span>
#include <string_view>

#include "logging/logger.h"

namespace logging::detail {

// RFC 3339 in local time, fraction to nanoseconds without trailing zeros
// (none when zero), "Z" for a zero offset.
void appendTime(fmt::memory_buffer& out, std::chrono::system_clock::time_point t);

void appendDuration(fmt::memory_buffer& out, std::int64_t nanos);

// One whole record line, "\n" included.
void appendRecord(fmt::memory_buffer& out, std::chrono::system_clock::time_point t, Level level,
                  std::string_view msg, std::span<const Field> fields);

}  // namespace logging::detail
