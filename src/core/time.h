// A point in time that remembers the UTC offset it was written in.
// Dates a person enters ("the trip starts at 23:30 on the 1st, UTC-5") must
// come back with their offset, or calendar arithmetic lands on the wrong day.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

struct Time {
  using Instant = std::chrono::sys_time<std::chrono::microseconds>;

  Instant instant{};      // the moment itself (UTC based)
  int offsetSeconds = 0;  // the zone it is shown in, east of UTC

  // The current instant in UTC.
  static Time Now();
  static Time FromUnixMicros(std::int64_t micros, int offsetSeconds = 0);
  // A clock reading (core::Clock) in UTC.
  static Time FromSystem(std::chrono::system_clock::time_point t) {
    return Time{std::chrono::time_point_cast<std::chrono::microseconds>(t), 0};
  }

  // The same instant shown in another offset, or in UTC.
  Time In(int offset) const { return Time{instant, offset}; }
  Time Utc() const { return In(0); }

  // The wall-clock reading in the value's own offset.
  std::chrono::local_time<std::chrono::microseconds> Local() const {
    return std::chrono::local_time<std::chrono::microseconds>(instant.time_since_epoch() +
                                                              std::chrono::seconds(offsetSeconds));
  }
  std::int64_t UnixMicros() const { return instant.time_since_epoch().count(); }

  // Equal means the same instant in the same offset; compare `instant` to
  // ignore the offset.
  friend bool operator==(const Time&, const Time&) = default;
};

// Whether the value can be written as text: year 0000 to 9999 in its own
// offset, and an offset of whole minutes below 24 hours.
bool Representable(const Time& t);

// RFC 3339 as answered in JSON: "2006-01-02T15:04:05.999999Z07:00", the
// fraction only when non-zero (trailing zeros dropped), "Z" for UTC.
std::string FormatRfc3339(const Time& t);

// Fixed-width storage form "2006-01-02 15:04:05.000000-07:00" (32
// characters, "+00:00" for UTC). Values written in the same offset sort as
// text in time order.
std::string FormatTimestamp(const Time& t);

// Strict RFC 3339: "T" between date and time, optional fraction, "Z" or
// "±hh:mm". Fractions finer than microseconds are truncated.
Result<Time> ParseRfc3339(std::string_view text);

// Lenient reading of stored times: "T" or a space, any fraction, then "Z",
// "±hh", "±hhmm", "±hh:mm" or "±hh:mm:ss" (the seconds dropped), or no
// zone at all (taken as UTC); a bare date is midnight UTC.
Result<Time> ParseTimestamp(std::string_view text);

}  // namespace core
