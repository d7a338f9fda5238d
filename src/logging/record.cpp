#include "logging/record.h"

#include <cmath>
#include <ctime>

#include "core/text.h"

namespace logging::detail {
namespace {

void append(fmt::memory_buffer& out, std::string_view s) { out.append(s.data(), s.data() + s.size()); }

// The seconds part and zone of the local time change at most once a second,
// so each thread keeps the last second's text instead of calling localtime_r
// for every record.
struct SecondCache {
  std::int64_t second = INT64_MIN;
  char prefix[40];
  size_t prefixLen = 0;
  char zone[8];
  size_t zoneLen = 0;
};

void fillSecond(SecondCache& c, std::int64_t second) {
  std::time_t tt = static_cast<std::time_t>(second);
  std::tm tm{};
  localtime_r(&tt, &tm);
  auto r = fmt::format_to_n(c.prefix, sizeof c.prefix, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  c.prefixLen = r.size;
  long off = tm.tm_gmtoff / 60;  // whole minutes, as RFC 3339 writes it
  if (off == 0) {
    c.zone[0] = 'Z';
    c.zoneLen = 1;
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    auto z = fmt::format_to_n(c.zone, sizeof c.zone, "{}{:02}:{:02}", sign, off / 60, off % 60);
    c.zoneLen = z.size;
  }
  c.second = second;
}

void appendValue(fmt::memory_buffer& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      core::AppendJSONString(out, v.str());
      return;
    case Value::Kind::kInt:
      append(out, fmt::format_int(v.asInt()).c_str());
      return;
    case Value::Kind::kUint:
      append(out, fmt::format_int(v.asUint()).c_str());
      return;
    case Value::Kind::kDouble: {
      double d = v.asDouble();
      // JSON has no NaN or infinities; write them as text rather than break the line.
      if (std::isnan(d)) return append(out, "\"NaN\"");
      if (std::isinf(d)) return append(out, d > 0 ? "\"+Inf\"" : "\"-Inf\"");
      fmt::format_to(fmt::appender(out), "{}", d);
      return;
    }
    case Value::Kind::kBool:
      append(out, v.asBool() ? "true" : "false");
      return;
    case Value::Kind::kError:
      core::AppendJSONString(out, v.asError().Text());
      return;
    case Value::Kind::kDuration:
      out.push_back('"');
      appendDuration(out, v.asInt());
      out.push_back('"');
      return;
  }
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void appendTime(fmt::memory_buffer& out, std::chrono::system_clock::time_point t) {
  thread_local SecondCache cache;
  std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t second = nanos / 1'000'000'000;
  std::int64_t frac = nanos % 1'000'000'000;
  if (frac < 0) frac += 1'000'000'000, --second;
  if (cache.second != second) fillSecond(cache, second);

  out.append(cache.prefix, cache.prefix + cache.prefixLen);
  if (frac != 0) {
    char digits[10];
    digits[0] = '.';
    for (int k = 9; k >= 1; --k, frac /= 10) digits[k] = static_cast<char>('0' + frac % 10);
    size_t len = 10;
    while (digits[len - 1] == '0') --len;
    out.append(digits, digits + len);
  }
  out.append(cache.zone, cache.zone + cache.zoneLen);
}

// The conventional short form: "0s", "850ns", "1.5µs", "1.52ms", "2.003s",
// "1m30s", "1h0m0s"; below a second the largest fitting unit, above it
// hours, minutes and seconds with the fraction trimmed of trailing zeros.
void appendDuration(fmt::memory_buffer& out, std::int64_t nanos) {
  char buf[32];
  size_t w = sizeof buf;
  bool neg = nanos < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);

  // Writes the last `prec` digits of u as a fraction (trailing zeros
  // dropped, nothing when all are zero) and removes them from u.
  auto frac = [&](int prec) {
    bool print = false;
    for (int k = 0; k < prec; ++k) {
      auto digit = static_cast<char>(u % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      u /= 10;
    }
    if (print) buf[--w] = '.';
  };
  auto integer = [&](std::uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    for (; v > 0; v /= 10) buf[--w] = static_cast<char>('0' + v % 10);
  };

  if (u < 1'000'000'000) {
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      out.append(buf + w, buf + sizeof buf);
      return;
    }
    int prec;
    if (u < 1'000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      w -= 2;
      buf[w] = '\xC2';  // µ
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    frac(prec);
    integer(u);
  } else {
    buf[--w] = 's';
    frac(9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.append(buf + w, buf + sizeof buf);
}

void appendRecord(fmt::memory_buffer& out, std::chrono::system_clock::time_point t, Level level,
                  std::string_view msg, std::span<const Field> fields) {
  append(out, "{\"time\":\"");
  appendTime(out, t);
  append(out, "\",\"level\":\"");
  append(out, levelName(level));
  append(out, "\",\"msg\":");
  core::AppendJSONString(out, msg);
  for (const Field& f : fields) {
    out.push_back(',');
    core::AppendJSONString(out, f.key);
    out.push_back(':');
    appendValue(out, f.value);
  }
  append(out, "}\n");
}

}  // namespace logging::detail
