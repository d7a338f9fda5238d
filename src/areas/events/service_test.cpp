/*
 * Table tests for the pure event rules: radius clamping, scoring, trip-day resolution and the note
 * text. None of them use a database. at dereferences the parse result unchecked, so every literal
 * here must be valid RFC 3339. trip builds a trip that has only its two dates set.
 */
#include "areas/events/service.h"

#include <gtest/gtest.h>

namespace areas::events {
namespace {

core::Time at(const char* text) { return *core::ParseRfc3339(text); }

model::Trip trip(const char* start, const char* end) {
  model::Trip t;
  t.StartDate = at(start);
  t.EndDate = at(end);
  return t;
}

TEST(EventMatching, RadiusIsClamped) {
  const std::pair<std::optional<double>, double> cases[] = {
      {std::nullopt, 5000}, {0, 5000}, {-5, 5000}, {800, 800}, {20000, 20000}, {50000, 20000}};
  for (auto [in, want] : cases) EXPECT_EQ(ClampRadius(in), want);
}

TEST(EventMatching, ScoreFallsFromAKilometreToTheRadius) {
  EXPECT_EQ(MatchScore(1000, 5000), 10);
  // Halfway between a kilometre and the radius: 10 × 2000 / 4000 = 5.
  EXPECT_EQ(MatchScore(3000, 5000), 5);
  EXPECT_EQ(MatchScore(5000, 5000), 0);
  EXPECT_EQ(MatchScore(10, 5000), 10);
  // A radius of 800 is at most a kilometre, so any distance scores full marks.
  EXPECT_EQ(MatchScore(799, 800), 10);
  EXPECT_EQ(MatchScore(1000, 1000), 10);
}

TEST(EventMatching, DayOfTheEventWithinTheTrip) {
  // This three-date trip gives days 1 to 3.
  model::Trip t = trip("2024-07-14T00:00:00Z", "2024-07-16T00:00:00Z");
  struct Case {
    const char* start;
    std::optional<std::int64_t> day;
  };
  for (const auto& c : std::vector<Case>{{"2024-07-14T09:00:00Z", 1},
                                         {"2024-07-15T23:30:00Z", 2},
                                         {"2024-07-16T22:00:00Z", 3},
                                         {"2024-07-13T22:00:00Z", std::nullopt},
                                         {"2024-07-17T00:00:00Z", std::nullopt},
                                         // The event's own calendar date counts: the 17th in Tokyo.
                                         {"2024-07-17T01:00:00+09:00", std::nullopt},
                                         {"2024-07-16T23:00:00-05:00", 3}}) {
    model::Event e;
    e.StartTime = at(c.start);
    EXPECT_EQ(EventDay(e, t), c.day) << c.start;
  }
  // An event without a start time has no day.
  EXPECT_EQ(EventDay(model::Event{}, t), std::nullopt);
}

TEST(EventMatching, AddToTripDay) {
  // A two-day trip, so only days 1 and 2 can be asked for.
  model::Trip t = trip("2024-07-14T00:00:00Z", "2024-07-15T00:00:00Z");
  model::Event inside, outside;
  inside.StartTime = at("2024-07-15T20:30:00Z");
  outside.StartTime = at("2024-08-01T20:30:00Z");
  EXPECT_EQ(ResolveAddToTripDay(inside, t, 1).value(), 2);  // the asked day is ignored
  // The event falls outside the trip, so the asked day 2 is taken because the trip has it.
  EXPECT_EQ(ResolveAddToTripDay(outside, t, 2).value(), 2);
  // Day 3 is past the trip's end, 0 and -1 are not positive, and an absent day gives nothing to
  // fall back on.
  for (std::optional<std::int64_t> asked : {std::optional<std::int64_t>(3), std::optional<std::int64_t>(0),
                                            std::optional<std::int64_t>(-1), std::optional<std::int64_t>()}) {
    auto r = ResolveAddToTripDay(outside, t, asked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Status(), 400);
    EXPECT_EQ(r.error().Message(), "day_number is required when the event's start date falls outside the trip's dates");
  }
}

TEST(EventMatching, Note) {
  model::Event e;
  e.Name = "Night Market";
  EXPECT_EQ(FormatEventNote(e), "Event: Night Market");
  e.StartTime = at("2024-07-15T20:30:00Z");
  EXPECT_EQ(FormatEventNote(e), "Event: Night Market|7/15 20:30 start");
  e.SourceURL = "https://events.test/nm";
  EXPECT_EQ(FormatEventNote(e), "Event: Night Market|7/15 20:30 start|Source: https://events.test/nm");
  // The +09:00 time keeps its local date and hour in the note.
  e.StartTime = at("2024-01-05T07:05:00+09:00");  // shown in its own offset
  EXPECT_EQ(FormatEventNote(e), "Event: Night Market|1/5 07:05 start|Source: https://events.test/nm");
}

}  // namespace
}  // namespace areas::events
