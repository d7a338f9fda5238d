// A trip's dates as requests give them, and how long a trip may be.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/time.h"

namespace areas::trips {

// Every day of a trip gets a container in the saving transaction, so an
// unbounded span would let one request write millions of rows.
inline constexpr std::int64_t kMaxTripDays = 3660;
inline constexpr std::string_view kTooLong = "a trip cannot be longer than 3660 days";

// A calendar date "YYYY-MM-DD" (midnight UTC), else an RFC 3339 date-time.
std::optional<core::Time> ParseTripDate(std::string_view text);

}  // namespace areas::trips
