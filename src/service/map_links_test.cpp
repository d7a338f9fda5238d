// Reading shared map links: where the position and the name come from, in
// which order, and pages built to be slow for a backtracking matcher. The
// link fetch itself runs against a scripted page on 127.0.0.1.
#include "service/map_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scripted_service.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// An absent lat means no position is expected; lng is read only when lat is set. place is the
// expected name, where nullopt means none.
struct Case {
  std::string name, url, page;
  std::optional<double> lat, lng;
  std::optional<std::string> place;
};

// Only lat decides whether a position is expected, and both coordinates are compared only when a
// position was both found and expected.
void expectLink(const MapLink& got, const Case& c) {
  EXPECT_EQ(got.position.has_value(), c.lat.has_value()) << c.name;
  if (got.position && c.lat) {
    EXPECT_DOUBLE_EQ(got.position->lat, *c.lat) << c.name;
    EXPECT_DOUBLE_EQ(got.position->lng, *c.lng) << c.name;
  }
  // Comparing the optionals makes nullopt match only nullopt.
  EXPECT_EQ(got.name, c.place) << c.name;
}

TEST(MapLinks, PositionAndName) {
  const std::string base = "https://www.google.com";
  // Each case's first field names the rule it checks and labels any failure. An empty page leaves
  // only the address to supply values.
  Case cases[] = {
      {"3d/4d beats @", base + "/maps/place/X/@1.5,2.5,17z/data=!3d35.6812!4d139.7671", "", 35.6812, 139.7671, "X"},
      {"@ alone", base + "/maps/@-33.8568,151.2153,15z", "", -33.8568, 151.2153, std::nullopt},
      {"the address before the page", base + "/maps/data=!3d1.25!4d2.5", "!3d9.5!4d9.5", 1.25, 2.5, std::nullopt},
      {"the page before @", base + "/maps/@1.5,2.5,17z", "x!3d-10.5!4d-20.25x", -10.5, -20.25, std::nullopt},
      {"start-up data before @", base + "/maps/@1.5,2.5,17z",
       "<script>window.APP_INITIALIZATION_STATE=[[[3.5,4.75],[0,0]]]</script>", 3.5, 4.75, std::nullopt},
      {"3d/4d in the page beats start-up data", base + "/x",
       "APP_INITIALIZATION_STATE=[[[3.5,4.5]]] !3d5.5!4d6.5", 5.5, 6.5, std::nullopt},
      {"a number needs its fraction", base + "/maps/@35,139,17z", "", std::nullopt, std::nullopt, std::nullopt},
      {"the first whole match wins", base + "/x", "!3d1.!4d2.0 !3d-.5!4d1.0 !3d7.5!4d8.5", 7.5, 8.5, std::nullopt},
      {"a number too large to hold is passed over", base + "/x",
       "!3d" + std::string(400, '9') + ".5!4d1.5 !3d2.5!4d3.5", 2.5, 3.5, std::nullopt},
      {"place name, + as a blank", base + "/maps/place/Tokyo+Station/@35.6,139.7,17z", "", 35.6, 139.7,
       "Tokyo Station"},
      {"place name, percent-decoded", base + "/maps/place/%E6%9D%B1%E4%BA%AC%E9%A7%85/data=x", "", std::nullopt,
       std::nullopt, "東京駅"},
      {"an escaped plus stays", base + "/maps/place/A%2BB+C", "", std::nullopt, std::nullopt, "A+B C"},
      {"a broken escape keeps the blanks", base + "/maps/place/50%+off", "", std::nullopt, std::nullopt, "50% off"},
      {"an empty segment is no name", base + "/maps/place//@1.5,2.5", "<title>Fallback</title>", 1.5, 2.5,
       "Fallback"},
      {"title without the suffix", base + "/x", "<title>Shinjuku Gyoen - Google Maps</title>", std::nullopt,
       std::nullopt, "Shinjuku Gyoen"},
      {"en dash and no s", base + "/x", "<title>Kinkaku-ji \xE2\x80\x93 Google  Map</title>", std::nullopt,
       std::nullopt, "Kinkaku-ji"},
      {"the Chinese site name", base + "/x", "<title> 台北101 - Google 地圖 </title>", std::nullopt, std::nullopt,
       "台北101"},
      {"Google Maps alone is no name", base + "/x", "<title>Google Maps</title>", std::nullopt, std::nullopt,
       std::nullopt},
      {"only the suffix is no name", base + "/x", "<title> - Google Maps</title>", std::nullopt, std::nullopt,
       std::nullopt},
      {"Google 地圖 alone is no name", base + "/x", "<title>Google 地圖</title>", std::nullopt, std::nullopt,
       std::nullopt},
      {"an empty title is passed over", base + "/x", "<title></title><title>Second</title>", std::nullopt,
       std::nullopt, "Second"},
      {"a title broken by a tag is passed over", base + "/x", "<title>a<b>c</title><title>d</title>", std::nullopt,
       std::nullopt, "d"},
      {"a title never closed is no name", base + "/x", "<title>Open", std::nullopt, std::nullopt, std::nullopt},
      {"the link's name beats the title", base + "/maps/place/Here", "<title>There</title>", std::nullopt,
       std::nullopt, "Here"},
  };
  // ReadMapLink is called directly, so no fetch or rule is involved.
  for (const auto& c : cases) expectLink(ReadMapLink(c.url, c.page), c);
}

// Pages that make a backtracking matcher take exponential time or recurse
// once per byte are read in one pass each (a hang would end the test run).
TEST(MapLinks, HostilePagesAreReadInOnePass) {
  // 200 << 10 is 204800 bytes, the most ResolveMapLink hands to ReadMapLink.
  const size_t size = kMapPageBytes;
  // The unit is repeated past size and then cut, so the last copy may be partial.
  auto fill = [&](std::string_view unit) {
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
  };
  // Each page repeats the start of a pattern that never completes, so none holds a position; the
  // title pages test only time, not the name found.
  std::string pages[] = {
      fill("!3d1"),
      fill("!3d1.1!4d"),
      fill("@1.1,"),
      fill("APP_INITIALIZATION_STATE=[[[1.1,"),
      "<title>" + fill(" ") + "</title>",
      "<title>" + fill(" -") + " Google Maps</title>",
      "<title>" + fill("- Google ") + "Map</title>",
      fill("<title>"),
      "<title>" + fill("x"),
      fill("9"),
  };
  for (const auto& page : pages) {
    // The place segment is 204800 "+" signs, so the address side is as long as the page.
    MapLink got = ReadMapLink("https://www.google.com/maps/place/" + fill("+"), page);
    EXPECT_FALSE(got.position) << page.substr(0, 40);
  }
  // Worst cases that do hold a match find it at the end.
  MapLink late = ReadMapLink("https://x/", fill("!3d1.1!4d").substr(0, size - 12) + "!3d1.5!4d2.5");
  ASSERT_TRUE(late.position);
  EXPECT_DOUBLE_EQ(late.position->lat, 1.5);
}

TEST(MapLinks, ResolvesAgainstTheLinkHost) {
  testsupport::ScriptedService site;
  ASSERT_TRUE(site.Ok());
  const fetch::OutboundRule open{.allowPrivate = true};

  site.Answer({.path = "/slow", .body = "<title>Late</title>", .headers = {{"Content-Type", "text/html"}}, .delayMs = 3000});
  // A 200ms budget against a 3000ms delay makes the fetch time out.
  auto slow = ResolveMapLink(site.BaseURL() + "/slow", open, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_FALSE(slow.error().Is(fetch::kRefused)) << "a time-out is a transport failure";

  site.Answer({.path = "/gone", .status = 404, .body = "<title>Still Here - Google Maps</title>",
               .headers = {{"Content-Type", "text/html"}}});
  auto gone = ResolveMapLink(site.BaseURL() + "/gone", open);
  ASSERT_TRUE(gone) << gone.error().Text();
  // The 404 body is still read, and its title loses the " - Google Maps" suffix.
  EXPECT_EQ(gone->name, "Still Here") << "the status is not looked at";

  // The same link under a rule that refuses private addresses fails with kRefused.
  auto refused = ResolveMapLink(site.BaseURL() + "/gone", {.allowPrivate = false});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(fetch::kRefused)) << refused.error().Text();
}

}  // namespace
}  // namespace service
