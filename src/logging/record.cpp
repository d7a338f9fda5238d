#include "logging/record.h"

#include <cmath>
#include <ctime>

namespace logging::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid
// (overlong forms, surrogates and code points beyond U+10FFFF included).
size_t utf8Len(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return isCont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isCont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isCont(at(2)) && isCont(at(3)) ? 4 : 0;
  }
  return 0;
}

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
      appendJSONString(out, v.str());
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
      appendJSONString(out, v.asError().Text());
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

void appendJSONString(fmt::memory_buffer& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0, i = 0;
  auto flush = [&] { out.append(s.data() + start, s.data() + i); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': append(out, "\\\""); break;
        case '\\': append(out, "\\\\"); break;
        case '\n': append(out, "\\n"); break;
        case '\r': append(out, "\\r"); break;
        case '\t': append(out, "\\t"); break;
        case '\b': append(out, "\\b"); break;
        case '\f': append(out, "\\f"); break;
        default: {
          char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, esc + 6);
        }
      }
      start = ++i;
      continue;
    }
    size_t len = utf8Len(s, i);
    if (len == 0) {
      flush();
      append(out, "\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them as JSON encoders do.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      append(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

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
  appendJSONString(out, msg);
  for (const Field& f : fields) {
    out.push_back(',');
    appendJSONString(out, f.key);
    out.push_back(':');
    appendValue(out, f.value);
  }
  append(out, "}\n");
}

}  // namespace logging::detail
