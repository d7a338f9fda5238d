// A trip's timeline through the real server on both engines: which day each
// stop and photo lands on, the dates, the signed thumbnails, the route.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "areas/trips/trips_fixture_test.h"
#include "mediasign/mediasign.h"

namespace handler {
namespace {

namespace json = boost::json;
using trips_testing::str;

// Parses a literal RFC 3339 timestamp into a core::Time; the result is dereferenced directly, so
// every literal passed here in these tests is well-formed.
core::Time at(const std::string& rfc3339) { return *core::ParseRfc3339(rfc3339); }

// Runs once per database engine, as set up by the INSTANTIATE line at the end; the helpers below
// seed places, photos and alternatives in the fixture's group and flatten a timeline reply into
// one comparable line per day.
class TimelineApi : public trips_testing::TripsFixture {
 protected:
  // Creates a place in the fixture's group with category "attraction" and returns the ID that
  // Create filled in; a failed insert marks the test failed but still returns.
  std::string place(const std::string& name, double lat, double lng) {
    model::Place p{.GroupID = group, .Name = name, .Lat = lat, .Lng = lng, .Category = "attraction"};
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  // An empty placeID means the photo belongs to no place, and an empty takenAt means it is
  // undated; an empty thumb key later shows as thumbnail_url "" in the timeline.
  std::string photo(std::optional<std::string> placeID, std::optional<core::Time> takenAt, const std::string& thumb,
                    const std::string& trip) {
    model::Photo p{.TripID = trip, .PlaceID = std::move(placeID), .R2Key = "photos/x.jpg", .ThumbnailKey = thumb,
                   .TakenAt = takenAt};
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  // An alternative stop: the timeline test shows that its place does not count as planned, so a
  // photo there falls to the day's own photo list.
  std::string alternative(const std::string& trip, const std::string& container, const std::string& placeID) {
    model::TripStop stop{.TripID = trip, .ContainerID = container, .PlaceID = placeID, .IsAlternative = true};
    EXPECT_TRUE(model::Create(db_, stop));
    return stop.ID;
  }

  // "day date | place(photo ids) ... | photo ids", a line per day entry;
  // a missing date reads "-", a null list "null".
  std::vector<std::string> days(const json::value& timeline, const std::map<std::string, std::string>& names) {
    // Turns a photo list into the test names joined by commas; an id absent from `names` shows as
    // "?", so a photo from another trip would stand out, and a null list reads "null".
    auto photoIDs = [&](const json::value& list) {
      if (list.is_null()) return std::string("null");
      std::string out;
      for (const auto& p : list.as_array()) {
        auto name = names.find(str(p.at("id")));
        out += (out.empty() ? "" : ",") + (name == names.end() ? "?" : name->second);
      }
      return out;
    };
    std::vector<std::string> out;
    // Example: day 2 with Forum, then Trevi in a block, plus one loose photo, gives "2 2025-03-02
    // | Forum(null) Trevi(null) | day2Elsewhere".
    for (const auto& d : timeline.at("days").as_array()) {
      const auto& day = d.as_object();
      std::string line = fmt::format("{} {} |", day.at("day_number").as_int64(),
                                     day.contains("date") ? str(day.at("date")) : "-");
      if (day.at("places").is_null()) {
        line += " null";
      } else {
        for (const auto& p : day.at("places").as_array()) {
          line += fmt::format(" {}({})", str(p.at("place").at("name")), photoIDs(p.at("photos")));
        }
      }
      out.push_back(line + " | " + photoIDs(day.at("photos")));
    }
    return out;
  }
};

// The trip runs five days, 1 to 5, and day 0 is the shortlist; the expected lines show day 0 dated
// the day before the start and no line for day 5, which has neither stops nor photos.
TEST_P(TimelineApi, PlacesAndPhotosLandOnTheirDays) {
  auto trip = makeTrip("2025-03-01", "2025-03-05");
  auto colosseum = place("Colosseum", 41.8902, 12.4922);
  auto forum = place("Forum", 41.8925, 12.4853);
  auto pantheon = place("Pantheon", 41.8986, 12.4769);
  auto trevi = place("Trevi", 41.9009, 12.4833);
  auto spare = place("Spare", 41.9, 12.5);
  addStop(trip, dayContainer(trip, 1), colosseum, 0);
  addStop(trip, dayContainer(trip, 2), forum, 0);
  addStop(trip, addBlock(trip, 2), trevi, 0);  // blocks come after the day's unscheduled stops
  addStop(trip, dayContainer(trip, 3), colosseum, 0);
  addStop(trip, dayContainer(trip, 0), pantheon, 0);
  alternative(trip, dayContainer(trip, 2), spare);
  ASSERT_TRUE(db_.Exec("UPDATE places SET deleted_at = ? WHERE id = ?", core::Time::Now(), forum));  // still listed

  // Photos at a planned place appear under every stop of that place, dated or not; loose photos
  // land on the day matching their UTC date, but only within days 1 to 5. dayBefore, dayAfter and
  // the undated loose photo appear nowhere.
  std::map<std::string, std::string> names{
      {photo(colosseum, at("2025-03-03T09:00:00Z"), "thumbs/a.jpg", trip), "atColosseum"},
      {photo(colosseum, std::nullopt, "", trip), "undatedAtColosseum"},
      {photo(spare, at("2025-03-02T12:00:00Z"), "thumbs/b.jpg", trip), "day2Elsewhere"},  // an alternative's place is not planned
      {photo(std::nullopt, at("2025-02-28T23:59:00Z"), "t", trip), "dayBefore"},
      {photo(std::nullopt, at("2025-03-06T00:00:00Z"), "t", trip), "dayAfter"},
      {photo(std::nullopt, at("2025-03-04T08:00:00Z"), "t", trip), "day4"},
      {photo(std::nullopt, std::nullopt, "t", trip), "undated"},
  };
  // A photo of another trip dated on day 1: the day 1 line still expects null loose photos, so
  // photos never cross trips.
  std::string otherTrip = makeTrip("2025-03-01", "2025-03-05");
  photo(std::nullopt, at("2025-03-01T08:00:00Z"), "t", otherTrip);

  auto r = Call(alice, "GET", "/api/trips/" + trip + "/timeline");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json.at("trip").at("id")), trip);
  EXPECT_EQ(days(r.json, names), (std::vector<std::string>{
                                      "0 2025-02-28 | Pantheon(null) | null",
                                      "1 2025-03-01 | Colosseum(atColosseum,undatedAtColosseum) | null",
                                      "2 2025-03-02 | Forum(null) Trevi(null) | day2Elsewhere",
                                      "3 2025-03-03 | Colosseum(atColosseum,undatedAtColosseum) | null",
                                      "4 2025-03-04 | null | day4",
                                  }));
  // The shortlist leads the route on both engines.
  json::value route = {{"type", "LineString"},
                       {"coordinates", json::array{json::array{12.4769, 41.8986}, json::array{12.4922, 41.8902},
                                                   json::array{12.4853, 41.8925}, json::array{12.4833, 41.9009},
                                                   json::array{12.4922, 41.8902}}}};
  // GeoJSON coordinates are [lng, lat]; every stop counts, so Colosseum appears twice. The deleted
  // Forum is kept, while the alternative Spare is left out.
  EXPECT_EQ(r.json.at("route"), route) << json::serialize(r.json.at("route"));

  // Index 1 of days is day 1, because the shortlist day 0 comes first in the array.
  const auto& first = r.json.at("days").at(1).at("places").at(0).as_object();
  // The place of a stop carries only these five keys.
  EXPECT_EQ(first.at("place"), (json::value{{"id", colosseum}, {"name", "Colosseum"}, {"lng", 12.4922}, {"lat", 41.8902},
                                            {"category", "attraction"}}));
  EXPECT_EQ(first.at("order"), 0);
  EXPECT_EQ(first.at("personal_notes"), "");
  EXPECT_TRUE(first.at("visited_at").is_null());
  const auto& shown = first.at("photos").as_array();
  // The dated photo comes before the undated one.
  EXPECT_EQ(shown[0].at("taken_at"), "2025-03-03T09:00:00Z");
  EXPECT_EQ(shown[1].at("thumbnail_url"), "");
  EXPECT_TRUE(shown[1].at("taken_at").is_null());
  // The thumbnail URL is the photo's file path plus size=thumb and a signature token after "st=";
  // rfind at position 0 checks that the URL starts with that path.
  std::string thumb = str(shown[0].at("thumbnail_url"));
  std::string path = "/api/photos/" + str(shown[0].at("id")) + "/file";
  ASSERT_EQ(thumb.rfind(path + "?size=thumb&st=", 0), 0u) << thumb;
  // The token must verify against the configured media secret for exactly that path.
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, thumb.substr(thumb.find("st=") + 3)));
}

// The trip's days are made while it is dated, and then its dates are cleared. Without dates, days
// show "-", loose dated photos land on no day, and only photos at planned places appear.
TEST_P(TimelineApi, UndatedTripShowsOnlyPlannedPhotosAndNoDates) {
  auto trip = makeTrip("2025-03-01", "2025-03-02");
  auto colosseum = place("Colosseum", 41.8902, 12.4922);
  auto forum = place("Forum", 41.8925, 12.4853);
  addStop(trip, dayContainer(trip, 1), colosseum, 0);
  ASSERT_TRUE(db_.Exec("UPDATE trips SET start_date = NULL, end_date = NULL WHERE id = ?", trip));
  std::map<std::string, std::string> names{
      {photo(colosseum, at("2025-03-01T09:00:00Z"), "t", trip), "planned"},
      {photo(forum, at("2025-03-01T10:00:00Z"), "t", trip), "elsewhere"},
  };
  std::string path = "/api/trips/" + trip + "/timeline";

  auto one = Call(alice, "GET", path);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(days(one.json, names), std::vector<std::string>{"1 - | Colosseum(planned) | null"});
  EXPECT_TRUE(one.json.at("route").is_null());  // one stop is no line

  // Once Forum is planned on day 2, its photo appears under it and the two stops form a two-point
  // route.
  addStop(trip, dayContainer(trip, 2), forum, 0);
  auto two = Call(alice, "GET", path);
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(days(two.json, names),
            (std::vector<std::string>{"1 - | Colosseum(planned) | null", "2 - | Forum(elsewhere) | null"}));
  EXPECT_EQ(two.json.at("route"),
            (json::value{{"type", "LineString"},
                         {"coordinates", json::array{json::array{12.4922, 41.8902}, json::array{12.4853, 41.8925}}}}));
}

// An empty trip answers an empty days array rather than null, and a null route.
TEST_P(TimelineApi, EmptyTripsAndOthersTrips) {
  auto trip = makeTrip();
  auto r = Call(alice, "GET", "/api/trips/" + trip + "/timeline");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("days"), json::array{});
  EXPECT_TRUE(r.json.at("route").is_null());

  auto viewer = MakeUser("member");
  model::TripMember m{.TripID = trip, .UserID = viewer.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, m));
  EXPECT_EQ(Call(viewer, "GET", "/api/trips/" + trip + "/timeline").status, 200);
  auto outsider = MakeUser("sharer");
  // An outsider gets the same 404 as an unknown id, so the reply does not tell whether the trip
  // exists.
  EXPECT_EQ(refusal(Call(outsider, "GET", "/api/trips/" + trip + "/timeline"), 404), "trip not found");
  EXPECT_EQ(refusal(Call(alice, "GET", "/api/trips/not-a-trip/timeline"), 404), "trip not found");
}

// Every TEST_P above runs once per engine in kBothEngines, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, TimelineApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace handler
