#include "core/time.h"

#include <cstdio>

namespace core {
namespace {

using namespace std::chrono;

constexpr int kMaxOffset = 24 * 3600;

// The civil reading of a value in its own offset.
struct Civil {
  int year;
  unsigned month, day;
  long long hour, minute, second, micros;
};

Civil civilOf(const Time& t) {
  auto local = t.instant + seconds(t.offsetSeconds);
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss hms(local - day);
  return Civil{int(ymd.year()),          unsigned(ymd.month()),     unsigned(ymd.day()),
               hms.hours().count(),      hms.minutes().count(),     hms.seconds().count(),
               hms.subseconds().count()};
}

// Writes "+hh:mm" / "-hh:mm".
void appendOffset(std::string& out, int offset) {
  char sign = offset < 0 ? '-' : '+';
  int abs = offset < 0 ? -offset : offset;
  char buf[16];  // room for any int, though offsets stay within +-24h
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, abs / 3600 % 100, abs / 60 % 60);
  out += buf;
}

// A small cursor over the text being parsed.
struct Cursor {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // Exactly n decimal digits.
  bool digits(int n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long micros = 0;
  int offset = 0;
};

Result<Time> build(const Fields& f, std::string_view text) {
  year_month_day ymd{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))};
  if (!ymd.ok()) return Fail("parsing time \"" + std::string(text) + "\": day out of range");
  if (f.hour > 23 || f.minute > 59 || f.second > 59) {
    return Fail("parsing time \"" + std::string(text) + "\": time out of range");
  }
  if (f.offset <= -kMaxOffset || f.offset >= kMaxOffset) {
    return Fail("parsing time \"" + std::string(text) + "\": time zone offset out of range");
  }
  auto local = sys_days(ymd) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + microseconds(f.micros);
  Time t;
  t.instant = local - seconds(f.offset);
  t.offsetSeconds = f.offset / 60 * 60;
  return t;
}

Error badTime(std::string_view text) {
  return Error("parsing time \"" + std::string(text) + "\": not a recognised time");
}

// Date and clock, shared by both parsers: "YYYY-MM-DD", "T", "hh:mm:ss",
// an optional fraction of any length. `lenient` also takes a space for the
// "T" and a bare date.
bool parseDateTime(Cursor& c, Fields& f, bool lenient, bool& dateOnly) {
  dateOnly = false;
  if (!c.digits(4, f.year) || !c.eat('-') || !c.digits(2, f.month) || !c.eat('-') || !c.digits(2, f.day)) {
    return false;
  }
  if (lenient && c.done()) {
    dateOnly = true;
    return true;
  }
  if (!c.eat('T') && !(lenient && c.eat(' '))) return false;
  if (!c.digits(2, f.hour) || !c.eat(':') || !c.digits(2, f.minute) || !c.eat(':') || !c.digits(2, f.second)) {
    return false;
  }
  if (c.eat('.')) {
    int n = 0;
    long long micros = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      if (n < 6) micros = micros * 10 + (c.peek() - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return false;
    for (int k = n; k < 6; ++k) micros *= 10;
    f.micros = micros;
  }
  return true;
}

// The zone after the clock: "Z" or "±hh:mm"; `lenient` also takes "z",
// "±hh", "±hhmm" and "±hh:mm:ss".
bool parseZone(Cursor& c, bool lenient, int& offset) {
  if (c.eat('Z') || (lenient && c.eat('z'))) {
    offset = 0;
    return true;
  }
  char sign = c.peek();
  if (sign != '+' && sign != '-') return false;
  ++c.i;
  int hh = 0, mm = 0, ss = 0;
  if (!c.digits(2, hh)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, mm)) return false;
    if (lenient && c.eat(':') && !c.digits(2, ss)) return false;
  } else if (!lenient || (!c.done() && !c.digits(2, mm))) {
    return false;
  }
  if (hh > 23 || mm > 59 || ss > 59) return false;
  offset = (hh * 3600 + mm * 60 + ss) * (sign == '-' ? -1 : 1);
  return true;
}

}  // namespace

Time Time::Now() {
  return Time{floor<microseconds>(system_clock::now()), 0};
}

Time Time::FromUnixMicros(std::int64_t micros, int offset) {
  return Time{Instant(microseconds(micros)), offset};
}

bool Representable(const Time& t) {
  if (t.offsetSeconds % 60 != 0 || t.offsetSeconds <= -kMaxOffset || t.offsetSeconds >= kMaxOffset) return false;
  // Keep well inside the range where the civil conversion cannot overflow.
  constexpr auto kLimit = sys_days(year(20000) / 1 / 1).time_since_epoch();
  if (t.instant.time_since_epoch() > kLimit || t.instant.time_since_epoch() < -kLimit) return false;
  int y = civilOf(t).year;
  return y >= 0 && y <= 9999;
}

namespace {

// Fixed-width decimal digits; printf is most of a timestamp's cost in a
// long JSON answer.
char* putDigits(char* p, long long v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
  return p + width;
}

}  // namespace

std::string FormatRfc3339(const Time& t) {
  Civil c = civilOf(t);
  char buf[48];
  // Years past four digits (or before 0) only arise from hand-made times.
  char* p = c.year >= 0 && c.year <= 9999 ? putDigits(buf, c.year, 4) : buf + std::snprintf(buf, 16, "%04d", c.year);
  *p++ = '-';
  p = putDigits(p, c.month, 2);
  *p++ = '-';
  p = putDigits(p, c.day, 2);
  *p++ = 'T';
  p = putDigits(p, c.hour, 2);
  *p++ = ':';
  p = putDigits(p, c.minute, 2);
  *p++ = ':';
  p = putDigits(p, c.second, 2);
  if (c.micros != 0) {
    *p++ = '.';
    p = putDigits(p, c.micros, 6);
    while (p[-1] == '0') --p;
  }
  std::string out(buf, p);
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    appendOffset(out, t.offsetSeconds);
  }
  return out;
}

std::string FormatTimestamp(const Time& t) {
  Civil c = civilOf(t);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld.%06lld", c.year, c.month, c.day,
                        c.hour, c.minute, c.second, c.micros);
  std::string out(buf, size_t(n));
  appendOffset(out, t.offsetSeconds);
  return out;
}

Result<Time> ParseRfc3339(std::string_view text) {
  Cursor c{text};
  Fields f;
  bool dateOnly = false;
  if (!parseDateTime(c, f, false, dateOnly) || !parseZone(c, false, f.offset) || !c.done()) return Fail(badTime(text));
  return build(f, text);
}

Result<Time> ParseTimestamp(std::string_view text) {
  Cursor c{text};
  Fields f;
  bool dateOnly = false;
  if (!parseDateTime(c, f, true, dateOnly)) return Fail(badTime(text));
  if (!dateOnly) {
    c.eat(' ');  // some writers put a space before the zone
    if (!c.done() && !parseZone(c, true, f.offset)) return Fail(badTime(text));
  }
  if (!c.done()) return Fail(badTime(text));
  return build(f, text);
}

}  // namespace core
