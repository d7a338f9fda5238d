/*
 * Tests for the two text forms of core::Time. They format known values and parse the results back,
 * accept the lenient variants of stored text, reject malformed input, check that stored text sorts
 * in time order and probe the limits of Representable. The helper `at` builds each expected value
 * from wall-clock fields and an offset.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace std::chrono;

// Subtracts the offset from the wall-clock reading to get the instant. For example,
// at(2024,3,1,23,30,0,0,-300) is 2024-03-02 04:30 UTC shown at -05:00. The offset is given in
// minutes and stored in seconds.
Time at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros, int offsetMinutes) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros);
  return Time{local - minutes(offsetMinutes), offsetMinutes * 60};
}

TEST(Time, FormatsBothForms) {
  struct Case {
    Time t;
    const char* rfc;
    const char* stored;
  };
  const Case cases[] = {
      {at(2024, 3, 1, 23, 30, 0, 0, -300), "2024-03-01T23:30:00-05:00", "2024-03-01 23:30:00.000000-05:00"},
      {at(2024, 3, 1, 4, 5, 6, 120000, 0), "2024-03-01T04:05:06.12Z", "2024-03-01 04:05:06.120000+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 999999, 330), "1969-12-31T23:59:59.999999+05:30",
       "1969-12-31 23:59:59.999999+05:30"},
      {at(0, 1, 1, 0, 0, 0, 1, 0), "0000-01-01T00:00:00.000001Z", "0000-01-01 00:00:00.000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRfc3339(c.t), c.rfc);
    EXPECT_EQ(FormatTimestamp(c.t), c.stored);
    // Time's == compares both instant and offset, so each parse must give back the exact offset as
    // well as the moment.
    EXPECT_EQ(ParseRfc3339(c.rfc).value(), c.t) << c.rfc;
    EXPECT_EQ(ParseTimestamp(c.stored).value(), c.t) << c.stored;
  }
}

TEST(Time, LenientReadingAcceptsCommonVariants) {
  // This is 2024-03-02 04:30:05 UTC, which the zone-less and "+00" cases below compare against
  // through Utc().
  const Time want = at(2024, 3, 1, 23, 30, 5, 0, -300);
  for (const char* text : {"2024-03-01 23:30:05-05:00", "2024-03-01T23:30:05-05:00", "2024-03-01 23:30:05.000-05:00",
                           "2024-03-01 23:30:05.000000000-05:00", "2024-03-01 23:30:05-0500",
                           "2024-03-01 23:30:05 -05:00"}) {
    auto t = ParseTimestamp(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Text();
    EXPECT_EQ(*t, want) << text;
  }
  // What PostgreSQL answers in a UTC session, and zone-less text.
  EXPECT_EQ(ParseTimestamp("2024-03-02 04:30:05+00").value(), want.Utc());
  EXPECT_EQ(ParseTimestamp("2024-03-02 04:30:05").value(), want.Utc());
  EXPECT_EQ(ParseTimestamp("2024-03-02T04:30:05.5Z").value().instant, want.instant + milliseconds(500));
  // A bare date is only accepted by the lenient parser. It becomes midnight with offset 0.
  EXPECT_EQ(ParseTimestamp("2024-03-02").value(), at(2024, 3, 2, 0, 0, 0, 0, 0));
  // Nanoseconds are truncated, not rounded.
  EXPECT_EQ(ParseTimestamp("2024-03-02 04:30:05.123456999Z").value().instant.time_since_epoch().count() % 1000000,
            123456);
  // Seconds in an offset keep the instant exact; the shown offset drops them.
  auto lmt = ParseTimestamp("1900-01-01 00:00:00+00:53:28").value();
  // The offset's 28 seconds still move the instant by the full 3208 seconds, while build keeps
  // only whole minutes for offsetSeconds.
  EXPECT_EQ(lmt.instant, at(1900, 1, 1, 0, 0, 0, 0, 0).instant - seconds(53 * 60 + 28));
  EXPECT_EQ(lmt.offsetSeconds, 53 * 60);
}

TEST(Time, RejectsMalformedText) {
  for (const char* text :
       {"", "tomorrow", "2024-03-01", "2024-3-01T00:00:00Z", "2024-03-01 10:00:00Z", "2024-03-01T10:00:00",
        "2024-03-01T10:00:00.Z", "2024-02-30T10:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T10:60:00Z",
        "2024-03-01T10:00:60Z", "2024-03-01T10:00:00+24:00", "2024-03-01T10:00:00+0500", "2024-03-01T10:00:00Zjunk",
        "2024-03-01t10:00:00z", "2024-03-01T10:00:00+05"}) {
    // Several of these are accepted by ParseTimestamp: a space separator, no zone, lower-case
    // letters, "+0500" and "+05". Only the strict form refuses them.
    EXPECT_FALSE(ParseRfc3339(text)) << text;
  }
  // "+5" fails because zone hours need exactly two digits. Full-width digits are not ASCII
  // '0'..'9'.
  for (const char* text : {"", "x", "2024-13-01", "2024-03-01 10:00", "2024-03-01 10:00:00+5", "2024-03-01 10:00:00 junk",
                           "2024-03-01 10:00:00.", "2024-03-01 10:00:00+99:00", "２０２４-03-01"}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

TEST(Time, StoredFormSortsInTimeOrderForOneOffset) {
  const Time a = at(2024, 3, 1, 9, 59, 59, 999999, 0);
  const Time b = at(2024, 3, 1, 10, 0, 0, 0, 0);
  const Time c = at(2024, 3, 1, 10, 0, 0, 1, 0);
  EXPECT_LT(FormatTimestamp(a), FormatTimestamp(b));
  EXPECT_LT(FormatTimestamp(b), FormatTimestamp(c));
  // The 32 characters are 10 for the date, 1 space, 8 for the clock, 7 for the fraction and 6 for
  // the offset.
  EXPECT_EQ(FormatTimestamp(a).size(), 32u);
}

TEST(Time, RepresentableRange) {
  EXPECT_TRUE(Representable(at(9999, 12, 31, 23, 59, 59, 0, 0)));
  // At -01:00 its own-offset reading is still 9999-12-31 22:59:59, so it stays inside the year
  // range.
  EXPECT_TRUE(Representable(at(9999, 12, 31, 23, 59, 59, 0, -60)));
  EXPECT_FALSE(Representable(at(9999, 12, 31, 23, 59, 59, 0, 0).In(3600)));  // year 10000 in its own offset
  // A 30-second offset is not a whole number of minutes.
  EXPECT_FALSE(Representable(at(2024, 1, 1, 0, 0, 0, 0, 0).In(30)));
  // The offset bound is exclusive, so exactly 24 hours fails.
  EXPECT_FALSE(Representable(at(2024, 1, 1, 0, 0, 0, 0, 0).In(24 * 3600)));
  // Instant::max is past the ±20000-year guard, so it is refused before any civil conversion.
  EXPECT_FALSE(Representable(Time{Time::Instant::max(), 0}));
  EXPECT_EQ(Time::Now().offsetSeconds, 0);
}

}  // namespace
}  // namespace core
