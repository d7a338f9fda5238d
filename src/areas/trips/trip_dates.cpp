/*
 * Turns a date from a request into a core::Time: exact ten-character YYYY-MM-DD text becomes
 * midnight UTC of that day, and any other text goes to the RFC 3339 parser.
 */
#include "areas/trips/trip_dates.h"

#include <chrono>

namespace areas::trips {

std::optional<core::Time> ParseTripDate(std::string_view text) {
  auto digits = [&](size_t from, size_t n, int& out) {
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4, y) && digits(5, 2, m) && digits(8, 2, d)) {
    std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
    // 2023-02-30 passes the digit checks but fails ok(), and returns nullopt without trying RFC
    // 3339.
    if (!date.ok()) return std::nullopt;
    auto midnight = std::chrono::sys_days(date).time_since_epoch();
    return core::Time{core::Time::Instant(std::chrono::duration_cast<std::chrono::microseconds>(midnight)), 0};
  }
  auto t = core::ParseRfc3339(text);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace areas::trips
