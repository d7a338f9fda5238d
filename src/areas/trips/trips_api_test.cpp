// Trips through the real server on both engines: create and its checks,
// get with role, update with the shortening guard, the list with paging
// and cover fallback, delete in one transaction, and the trip's members.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "contentcoding/gzip.h"
#include "core/text.h"
#include "mediasign/mediasign.h"
#include "model/model.h"
#include "areas/trips/trips_fixture_test.h"

namespace handler {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;
using trips_testing::DayOrder;
using trips_testing::str;

// Each test runs once per engine in `kBothEngines` (see the instantiation at the end), through the
// real server.
class TripsApi : public trips_testing::TripsFixture {};

// An empty title is accepted as given, and a date-only `start_date` is stored and answered as
// midnight UTC.
TEST_P(TripsApi, CreateMakesTheTripAndItsDays) {
  auto r = Call(alice, "POST", "/api/trips",
                {{"title", ""}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-01"}, {"group_id", group}});
  ASSERT_EQ(r.status, 201) << r.body;
  const auto& trip = r.json.as_object();
  EXPECT_EQ(trip.at("title"), "");
  EXPECT_EQ(trip.at("status"), "planning");
  EXPECT_EQ(trip.at("start_date"), "2025-03-01T00:00:00Z");
  EXPECT_EQ(str(trip.at("user_id")), alice.id);
  EXPECT_EQ(str(trip.at("group_id")), group);
  EXPECT_FALSE(str(trip.at("uid")).empty());
  std::string id = str(trip.at("id"));
  // One day: the shortlist and day 1; no membership row (the group gives access).
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", id), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND day_number = 1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", id), 0);

  // The longest trip allowed, and a date-time instead of a date.
  auto longest = Call(alice, "POST", "/api/trips",
                      {{"start_date", "2025-01-01"}, {"end_date", "2035-01-08"}, {"group_id", group}, {"status", "booked"}});
  ASSERT_EQ(longest.status, 201) << longest.body;
  EXPECT_EQ(longest.json.at("status"), "booked");
  // From 2025-01-01 through 2035-01-08 there are 3660 days: 3652 to 2035-01-01 (including leap
  // days in 2028 and 2032), then 7 more, plus the first day. That is the longest allowed, so there
  // are 3660 day containers plus the shortlist, 3661 in all. `status` may be set at creation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", str(longest.json.at("id"))), 3661);
  // A full date-time `start_date` is accepted where a date is expected.
  EXPECT_EQ(Call(alice, "POST", "/api/trips",
                 {{"start_date", "2025-03-01T10:00:00Z"}, {"end_date", "2025-03-02"}, {"group_id", group}})
                .status,
            201);
}

// Several cases break two fields at once, so the error named shows which check runs first. For
// example, an empty `group_id` with a bad `start_date` reports the group, and a foreign group with
// an empty `start_date` answers 404. So group checks come before date checks, and a group of
// someone else's answers 404, not 403.
TEST_P(TripsApi, CreateChecksInOrder) {
  auto outsider = MakeUser("sharer");
  auto otherGroup = MakeGroup(outsider);
  json::object ok{{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-05"}, {"group_id", group}};
  // Copies the valid body and overwrites only the keys in `changes`.
  auto with = [&](json::object changes) {
    json::object body = ok;
    for (auto& [k, v] : changes) body[k] = v;
    return body;
  };
  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {json::array{}, 400, "invalid request body"},
      {with({{"title", 5}}), 400, "invalid request body"},
      {with({{"group_id", ""}, {"start_date", "nonsense"}}), 400, "group_id is required"},
      {with({{"group_id", otherGroup}, {"start_date", ""}}), 404, "group not found"},
      {with({{"group_id", "not-a-uuid"}}), 404, "group not found"},
      {with({{"start_date", ""}, {"end_date", ""}}), 400, "start_date is required, as YYYY-MM-DD"},
      {with({{"start_date", "2025-02-30"}}), 400, "start_date is required, as YYYY-MM-DD"},
      {with({{"start_date", "01/03/2025"}}), 400, "start_date is required, as YYYY-MM-DD"},
      {with({{"end_date", "2025-3-5"}}), 400, "end_date is required, as YYYY-MM-DD"},
      {with({{"start_date", "2025-03-02"}, {"end_date", "2025-03-01"}}), 400, "end_date cannot be before start_date"},
      {with({{"start_date", "2025-01-01"}, {"end_date", "2035-01-09"}}), 400, "a trip cannot be longer than 3660 days"},
      {with({{"start_date", "0001-01-01"}, {"end_date", "9999-12-31"}}), 400, "a trip cannot be longer than 3660 days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(Call(alice, "POST", "/api/trips", c.body), c.status), c.error) << json::serialize(c.body);
  }
  // Refusals that came late in the order still wrote nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE user_id = ?", alice.id), 0);
}

// `groupViewer` is both a group member and a trip viewer, and is answered "viewer". So a trip
// membership row's role is reported even when the group also gives access, while `alice`, reaching
// the trip through its group, is answered "editor".
TEST_P(TripsApi, GetAnswersTheCallersRole) {
  auto trip = makeTrip();
  auto viewer = MakeUser("member");
  auto groupViewer = MakeUser("member");
  auto outsider = MakeUser("admin");
  ASSERT_TRUE(db_.Exec("INSERT INTO group_members (id, group_id, user_id, role, created_at) VALUES (?, ?, ?, 'member', ?)",
                       model::NewID(), group, groupViewer.id, core::Time::Now()));
  for (const auto& who : {viewer, groupViewer}) {
    model::TripMember m{.TripID = trip, .UserID = who.id, .Role = "viewer"};
    ASSERT_TRUE(model::Create(db_, m));
  }
  struct Case {
    Caller who;
    std::string role;
  } cases[] = {{alice, "editor"}, {viewer, "viewer"}, {groupViewer, "viewer"}};
  for (const auto& c : cases) {
    auto r = Call(c.who, "GET", "/api/trips/" + trip);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(str(r.json.at("role")), c.role);
    EXPECT_EQ(str(r.json.at("id")), trip);
    EXPECT_EQ(r.json.at("title"), "Rome");
  }
  // A caller with no access gets the same 404 as for a missing trip, whatever that caller's own
  // account role.
  EXPECT_EQ(refusal(Call(outsider, "GET", "/api/trips/" + trip), 404), "trip not found");
  // A malformed id answers the same 404 as an unknown one.
  EXPECT_EQ(refusal(Call(alice, "GET", "/api/trips/not-a-uuid"), 404), "trip not found");
}

TEST_P(TripsApi, UpdateKeepsWhatIsNotGivenAndChecksDates) {
  auto trip = makeTrip();
  auto otherOwner = MakeUser("sharer");
  auto foreignGroup = MakeGroup(otherOwner);
  auto secondGroup = MakeGroup(alice, {}, "Second");
  std::string path = "/api/trips/" + trip;

  // An empty `title` or `status` is treated as not given, so the stored values stay. `destination`
  // is changed alongside them.
  auto r = Call(alice, "PUT", path, {{"title", ""}, {"destination", "Lazio"}, {"status", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("title"), "Rome");
  EXPECT_EQ(r.json.at("destination"), "Lazio");
  EXPECT_EQ(r.json.at("status"), "planning");

  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {json::value("x"), 400, "invalid request body"},
      {{{"shortlist_stranded_stops", "yes"}}, 400, "invalid request body"},
      {{{"group_id", ""}}, 400, "group_id cannot be cleared \u2014 a trip must belong to a group"},
      {{{"group_id", foreignGroup}}, 404, "group not found"},
      {{{"end_date", "2025-02-28"}}, 400, "a trip needs a start_date and an end_date, and cannot end before it starts"},
      {{{"start_date", "March"}}, 400, "start_date must be a date, as YYYY-MM-DD"},
      {{{"end_date", "2025-13-01"}}, 400, "end_date must be a date, as YYYY-MM-DD"},
      {{{"end_date", "2035-03-09"}}, 400, "a trip cannot be longer than 3660 days"},  // 3661 days
      {{{"start_date", "0001-01-01"}, {"end_date", "9999-12-31"}}, 400, "a trip cannot be longer than 3660 days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(Call(alice, "PUT", path, c.body), c.status), c.error) << json::serialize(c.body);
  }
  // After every refused case the stored dates and group are unchanged, so no refusal saved
  // anything partially.
  auto stored = Call(alice, "GET", path);
  EXPECT_EQ(stored.json.at("end_date"), "2025-03-05T00:00:00Z");
  EXPECT_EQ(str(stored.json.at("group_id")), group);

  // Moving to another of `alice`'s groups and lengthening the trip can happen in one update.
  auto moved = Call(alice, "PUT", path, {{"group_id", secondGroup}, {"end_date", "2025-03-07"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(str(moved.json.at("group_id")), secondGroup);
  // 7 is one container per day from 03-01 through 03-07, so lengthening by two days added days 6
  // and 7.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled'", trip), 7);
}

// The setup is two stops on day 0 (the shortlist, orders 0 and 1), one on day 2, one on day 4, and
// a block on day 5. Shortening to three days strands the day-4 stop and the block; the day-2 stop
// is unaffected.
TEST_P(TripsApi, ShorteningGuardEndToEnd) {
  auto trip = makeTrip("2025-03-01", "2025-03-05");
  auto colosseum = MakePlace(group, "Colosseum");
  auto forum = MakePlace(group, "Forum");
  addStop(trip, dayContainer(trip, 0), forum, 0);
  addStop(trip, dayContainer(trip, 0), forum, 1);
  auto onDay2 = addStop(trip, dayContainer(trip, 2), forum, 0);
  auto onDay4 = addStop(trip, dayContainer(trip, 4), colosseum, 0);
  auto block = addBlock(trip, 5);
  std::string path = "/api/trips/" + trip;

  auto refused = Call(alice, "PUT", path, {{"end_date", "2025-03-03"}});
  ASSERT_EQ(refused.status, 409) << refused.body;
  // `days` is the new day count. Only stops on removed days are listed, and blocks are only
  // counted.
  json::value expected = {
      {"error", "the new dates remove days that have something planned on them"},
      {"code", "STOPS_OUTSIDE_TRIP"},
      {"days", 3},
      {"stops", json::array{json::object{{"id", onDay4}, {"place_id", colosseum}, {"place_name", "Colosseum"}, {"day_number", 4}}}},
      {"blocks", 1}};
  EXPECT_EQ(refused.json, expected) << refused.body;
  EXPECT_EQ(Call(alice, "GET", path).json.at("end_date"), "2025-03-05T00:00:00Z");  // nothing saved
  // The 3 rows are days 4 and 5 plus the block, which is also stored in `trip_containers` with
  // `day_number` 5.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND day_number > 3", trip), 3);

  // With `shortlist_stranded_stops` the same update saves. The stranded stop is appended to the
  // shortlist after its two stops (order 2), the removed days and the block are deleted, and all 4
  // stops survive.
  auto saved = Call(alice, "PUT", path, {{"end_date", "2025-03-03"}, {"shortlist_stranded_stops", true}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json.at("end_date"), "2025-03-03T00:00:00Z");
  EXPECT_EQ(stopAt(onDay4), DayOrder(0, 2));  // the end of the shortlist
  EXPECT_EQ(stopAt(onDay2), DayOrder(2, 0));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND day_number > 3", trip), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE id = ?", block), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 4);
}

// The refusal goes through the error path with its findings after "error"
// and "code", in the order clients read them.
TEST_P(TripsApi, ShorteningRefusalBodyKeepsItsMemberOrder) {
  // Only day 5 holds something here, so shortening to four days lists that one stop and reports 0
  // blocks. The exact bytes check the key order: error, code, days, stops, blocks.
  auto trip = makeTrip("2025-03-01", "2025-03-05");
  auto forum = MakePlace(group, "Forum");
  auto onDay5 = addStop(trip, dayContainer(trip, 5), forum, 0);
  auto refused = Call(alice, "PUT", "/api/trips/" + trip, {{"end_date", "2025-03-04"}});
  ASSERT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.body, R"({"error":"the new dates remove days that have something planned on them",)"
                          R"("code":"STOPS_OUTSIDE_TRIP","days":4,"stops":[{"id":")" +
                              onDay5 + R"(","place_id":")" + forum +
                              R"(","place_name":"Forum","day_number":5}],"blocks":0})");
}

// When the removed days are empty, no flag is needed. Days 3 to 5 go, leaving the shortlist and
// days 1 and 2.
TEST_P(TripsApi, ShorteningWithEmptyDaysSavesAtOnce) {
  auto trip = makeTrip("2025-03-01", "2025-03-05");
  auto r = Call(alice, "PUT", "/api/trips/" + trip, {{"end_date", "2025-03-02"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 3);  // shortlist, days 1 and 2
}

// Shifting both dates by a week keeps the day count at 3, so stops keep their day number and the
// container count stays at the shortlist plus 3 days.
TEST_P(TripsApi, MovingBothDatesKeepsStopsOnTheirDays) {
  auto trip = makeTrip("2025-03-01", "2025-03-03");
  auto stop = addStop(trip, dayContainer(trip, 2), MakePlace(group), 0);
  auto r = Call(alice, "PUT", "/api/trips/" + trip, {{"start_date", "2025-03-08"}, {"end_date", "2025-03-10"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("start_date"), "2025-03-08T00:00:00Z");
  EXPECT_EQ(stopAt(stop).first, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 4);
}

// `alice` sees her three group trips and the one trip of bob's where she has a membership row. She
// does not see bob's other trip or her own deleted one.
TEST_P(TripsApi, ListPagesTheUnionOfMembershipAndGroup) {
  auto bob = MakeUser("sharer");
  auto bobsGroup = MakeGroup(bob);
  std::vector<std::string> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(makeTrip("2025-03-01", "2025-03-02", fmt::format("Trip {}", i)));
  auto bobs = Call(bob, "POST", "/api/trips",
                   {{"title", "Bob's"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", bobsGroup}});
  auto hidden = Call(bob, "POST", "/api/trips",
                     {{"title", "Hidden"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", bobsGroup}});
  std::string invited = str(bobs.json.at("id"));
  model::TripMember m{.TripID = invited, .UserID = alice.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, m));
  mine.push_back(invited);
  auto deleted = makeTrip();
  ASSERT_EQ(Call(alice, "DELETE", "/api/trips/" + deleted).status, 204);
  // Fixed creation times: newest first is mine[3], mine[2], mine[1], mine[0].
  for (size_t i = 0; i < mine.size(); ++i) {
    // Trip `mine[i]` is set to now minus (10 − i) hours, so `mine[3]` (7 hours ago) is the newest
    // and `mine[0]` (10 hours ago) the oldest.
    ASSERT_TRUE(db_.Exec("UPDATE trips SET created_at = ? WHERE id = ?",
                         core::Time{core::Time::Now().instant - std::chrono::hours(10 - i), 0}, mine[i]));
  }

  auto ids = [](const ApiReply& r) {
    std::vector<std::string> out;
    for (const auto& t : r.json.at("data").as_array()) out.push_back(str(t.at("id")));
    return out;
  };
  struct Case {
    std::string query;
    std::int64_t page, limit;
    std::vector<std::string> ids;
  } cases[] = {
      {"", 1, 20, {mine[3], mine[2], mine[1], mine[0]}},
      {"?page=0&limit=2", 0, 2, {mine[3], mine[2]}},  // no offset below zero; page echoed as given
      {"?page=2&limit=3", 2, 3, {mine[0]}},
      {"?page=x&limit=-1", 1, -1, {mine[3], mine[2], mine[1], mine[0]}},
      {"?page=3&limit=-1", 3, -1, {mine[3], mine[2], mine[1], mine[0]}},
      {"?limit=0", 1, 0, {}},
      {"?page=9223372036854775807&limit=9223372036854775807", 9223372036854775807, 9223372036854775807, {}},
      {"?group_id=" + bobsGroup, 1, 20, {mine[3]}},
      {"?group_id=not-a-uuid", 1, 20, {}},
  };
  for (const auto& c : cases) {
    auto r = Call(alice, "GET", "/api/trips" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    EXPECT_EQ(ids(r), c.ids) << c.query;
    EXPECT_EQ(r.json.at("page"), c.page) << c.query;
    EXPECT_EQ(r.json.at("limit"), c.limit) << c.query;
    // `total` ignores paging: 4 normally, 1 with bob's group, and 0 for `not-a-uuid`, the only
    // query containing "group_id=n".
    EXPECT_EQ(r.json.at("total"), c.query.find("group_id=n") != std::string::npos ? 0
                                  : c.query.find("group_id") != std::string::npos ? 1
                                                                                  : 4)
        << c.query;
  }
  // Bob's second trip is his alone: no membership, not alice's group.
  EXPECT_EQ(ids(Call(bob, "GET", "/api/trips")).size(), 2u);
  EXPECT_EQ(hidden.status, 201);
}

// A trip with no cover and no photos has no `cover_photo_url` key at all. A stored cover is used
// even when the trip has photos. Otherwise the cover is a signed thumbnail link to the earliest
// photo that has a thumbnail.
TEST_P(TripsApi, ListFallsBackToASignedThumbnailCover) {
  auto withPhotos = makeTrip("2025-03-01", "2025-03-02", "Photos");
  auto withCover = makeTrip("2025-03-01", "2025-03-02", "Cover");
  auto bare = makeTrip("2025-03-01", "2025-03-02", "Bare");
  ASSERT_TRUE(db_.Exec("UPDATE trips SET cover_photo_url = 'https://example.test/c.jpg' WHERE id = ?", withCover));
  auto base = core::Time::Now();
  auto photo = [&](const std::string& trip, const std::string& thumb, int minutesAgo) {
    model::Photo p{.TripID = trip, .R2Key = "photos/x.jpg", .ThumbnailKey = thumb,
                   .CreatedAt = core::Time{base.instant - std::chrono::minutes(minutesAgo), 0}};
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  };
  // This photo is older but has no thumbnail, so it is skipped for the cover.
  photo(withPhotos, "", 30);  // earliest, but without a thumbnail
  auto earliest = photo(withPhotos, "thumbs/a.jpg", 20);
  photo(withPhotos, "thumbs/b.jpg", 10);
  photo(withCover, "thumbs/c.jpg", 5);

  auto r = Call(alice, "GET", "/api/trips");
  ASSERT_EQ(r.status, 200) << r.body;
  std::map<std::string, json::object> byID;
  for (const auto& t : r.json.at("data").as_array()) byID[str(t.at("id"))] = t.as_object();
  ASSERT_EQ(byID.size(), 3u);
  EXPECT_FALSE(byID[bare].contains("cover_photo_url"));
  EXPECT_EQ(byID[withCover].at("cover_photo_url"), "https://example.test/c.jpg");
  std::string cover = str(byID[withPhotos].at("cover_photo_url"));
  std::string path = "/api/photos/" + earliest + "/file";
  ASSERT_EQ(cover.rfind(path + "?size=thumb&st=", 0), 0u) << cover;
  std::string st = cover.substr(cover.find("st=") + 3);
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, st));
  // The link verifies 23 hours ahead but not 25, which bounds its lifetime between the two.
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, st, std::chrono::system_clock::now() + std::chrono::hours(23)));
  EXPECT_FALSE(mediasign::Verify(cfg_->MediaURLSecret, path, st, std::chrono::system_clock::now() + std::chrono::hours(25)));
  // The stored trip keeps its empty cover.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE id = ? AND COALESCE(cover_photo_url, '') = ''", withPhotos), 1);
}

// The list's cover links end on a full hour, so within the hour the list
// keeps its bytes and its tag, and a phone asking again gets 304.
TEST_P(TripsApi, ListCoverLinksHoldForTheHour) {
  using namespace std::chrono;
  auto trip = makeTrip("2025-03-01", "2025-03-02", "Photos");
  model::Photo photo{.TripID = trip, .R2Key = "photos/x.jpg", .ThumbnailKey = "thumbs/a.jpg"};
  ASSERT_TRUE(model::Create(db_, photo));
  const std::string path = "/api/photos/" + photo.ID + "/file";
  auto list = [&](const std::string& ifNoneMatch = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + alice.token}};
    if (!ifNoneMatch.empty()) headers.emplace_back("If-None-Match", ifNoneMatch);
    return testsupport::Request(Port(), "GET", "/api/trips", headers);
  };
  auto token = [&](const testsupport::HttpReply& r) {
    std::string cover = str(json::parse(r.body).at("data").at(0).at("cover_photo_url"));
    return cover.substr(cover.find("st=") + 3);
  };
  // Reads the expiry as the integer before the first '.' of the `st` value. It is checked below to
  // be a multiple of 3600.
  auto expiryOf = [](const std::string& st) { return std::stoll(st.substr(0, st.find('.'))); };

  // Moves the clock to one second past the next full hour. For example, at 10:20:30 the ceiling is
  // 11:00:00, the gap is 39:30, and one more second gives 11:00:01.
  MoveClock(duration_cast<seconds>(ceil<hours>(Now()) - Now()) + 1s);  // a second into an hour
  auto first = list();
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.Header("ETag");
  const std::string st = token(first);
  EXPECT_EQ(expiryOf(st) % 3600, 0) << st;
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, st, Now() + hours(24)));

  // The steps add up to 50 minutes, ending at 11:50:01. That is still the same hour, so the link,
  // body and ETag are unchanged, and a revalidation gets 304 with an empty body.
  for (int step : {10, 25, 15}) {  // 50 minutes on, still within the hour
    MoveClock(minutes(step));
    auto again = list();
    EXPECT_EQ(again.body, first.body) << step;
    EXPECT_EQ(again.Header("ETag"), tag);
    auto held = list(tag);
    EXPECT_EQ(held.status, 304);
    EXPECT_EQ(held.body, "");
  }
  // At 11:50:01 the first link still verifies 23h09m ahead, at 10:59:01 the next day.
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, st, Now() + hours(23) + minutes(9)));

  // Into the next hour the links move on by an hour: still a day or more.
  MoveClock(minutes(10));
  auto next = list(tag);
  ASSERT_EQ(next.status, 200);
  EXPECT_NE(next.Header("ETag"), tag);
  EXPECT_EQ(expiryOf(token(next)), expiryOf(st) + 3600);
  EXPECT_TRUE(mediasign::Verify(cfg_->MediaURLSecret, path, token(next), Now() + hours(24)));
}

TEST_P(TripsApi, DeleteRemovesTheItineraryAndLetsGoOfPhotos) {
  auto trip = makeTrip();
  addStop(trip, dayContainer(trip, 1), MakePlace(group), 0);
  addBlock(trip, 2);
  model::Photo ownerless{.TripID = trip, .R2Key = "photos/a.jpg"};
  ASSERT_TRUE(model::Create(db_, ownerless));
  auto uploader = MakeUser("member");
  model::Photo owned{.TripID = trip, .UserID = uploader.id, .R2Key = "photos/b.jpg"};
  ASSERT_TRUE(model::Create(db_, owned));

  // A delete clears stops and containers, keeps the trip row only as marked deleted, and detaches
  // the photos from it. The ownerless photo ends up with `alice`'s `user_id`, and the uploaded one
  // keeps its uploader.
  auto r = Call(alice, "DELETE", "/api/trips/" + trip);
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE id = ? AND deleted_at IS NOT NULL", trip), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE trip_id IS NULL AND user_id = ?", alice.id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE trip_id IS NULL AND user_id = ?", uploader.id), 1);
  // A deleted trip is not found, either to read or to delete again.
  EXPECT_EQ(refusal(Call(alice, "GET", "/api/trips/" + trip), 404), "trip not found");
  EXPECT_EQ(refusal(Call(alice, "DELETE", "/api/trips/" + trip), 404), "trip not found");
}

// A trigger makes only the final step, setting `deleted_at`, fail. Every earlier removal must be
// rolled back with it: the stop, the 6 containers (shortlist plus 5 days) and the photo's link to
// the trip all remain.
TEST_P(TripsApi, AFailedDeleteLeavesTheItineraryInPlace) {
  auto trip = makeTrip();
  addStop(trip, dayContainer(trip, 1), MakePlace(group), 0);
  model::Photo photo{.TripID = trip, .R2Key = "photos/a.jpg"};
  ASSERT_TRUE(model::Create(db_, photo));
  // Make the final mark fail: a trigger refuses any change to deleted_at.
  if (pg()) {
    ASSERT_TRUE(db_.Exec(
        "CREATE FUNCTION refuse_trip_delete() RETURNS trigger AS $$ BEGIN"
        " IF NEW.deleted_at IS NOT NULL THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql;"
        " CREATE TRIGGER refuse_trip_delete BEFORE UPDATE ON trips FOR EACH ROW EXECUTE FUNCTION refuse_trip_delete()"));
  } else {
    ASSERT_TRUE(db_.Exec(
        "CREATE TRIGGER refuse_trip_delete BEFORE UPDATE OF deleted_at ON trips WHEN NEW.deleted_at IS NOT NULL"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  EXPECT_EQ(refusal(Call(alice, "DELETE", "/api/trips/" + trip), 500), "failed to delete trip");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE trip_id = ? AND user_id IS NULL", trip), 1);
  EXPECT_EQ(Call(alice, "GET", "/api/trips/" + trip).status, 200);
}

TEST_P(TripsApi, MembersInviteListAndRemove) {
  auto trip = makeTrip();
  std::string members = "/api/trips/" + trip + "/members";
  auto existing = MakeUser("member", "Existing");
  auto existingEmail = db_.QueryOne("SELECT email FROM users WHERE id = ?", existing.id)->Get<std::string>(0).value_or("");

  // An unknown email creates an active, non-guest user with account role "member" and an empty
  // name. The default trip role is viewer, and the reply reports `is_new_guest` as true.
  auto fresh = Call(alice, "POST", members, {{"email", "new.person@example.test"}});
  ASSERT_EQ(fresh.status, 201) << fresh.body;
  EXPECT_EQ(fresh.json.at("is_new_guest"), true);
  EXPECT_EQ(fresh.json.at("role"), "viewer");
  EXPECT_EQ(fresh.json.at("email"), "new.person@example.test");
  for (const char* key : {"id", "user_id", "created_at"}) EXPECT_TRUE(fresh.json.as_object().contains(key)) << key;
  auto made = db_.QueryOne("SELECT role, name, is_active, is_guest FROM users WHERE email = 'new.person@example.test'");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Get<std::string>(0).value_or(""), "member");
  EXPECT_EQ(made->Get<std::string>(1).value_or("?"), "");
  EXPECT_EQ(made->Get<bool>(2).value_or(false), true);
  EXPECT_EQ(made->Get<bool>(3).value_or(true), false);

  // Inviting the same user twice answers 409 rather than adding a second row.
  EXPECT_EQ(refusal(Call(alice, "POST", members, {{"email", "new.person@example.test"}}), 409),
            "this user has already been invited to this trip");
  // An email that already has an account reuses that user, and `is_new_guest` is false.
  auto editor = Call(alice, "POST", members, {{"email", existingEmail}, {"role", "editor"}});
  ASSERT_EQ(editor.status, 201) << editor.body;
  EXPECT_EQ(editor.json.at("is_new_guest"), false);
  EXPECT_EQ(str(editor.json.at("user_id")), existing.id);

  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {{{"email", ""}}, 400, "email is required"},
      {{{"email", "x@example.test"}, {"role", "owner"}}, 400, "role must be editor or viewer"},
      {{{"email", 1}}, 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(Call(alice, "POST", members, c.body), c.status), c.error) << json::serialize(c.body);
  }
  // The invite refused for its role created no user, so role checking runs before any account is
  // made.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = ?", "x@example.test"), 0);

  // An editor added by invitation may list the members. There are two rows, the new guest and the
  // existing user; the latter, invited second, is read at index 1. `alice` is absent because she
  // has no membership row.
  auto list = Call(existing, "GET", members);  // an invited editor may read them
  ASSERT_EQ(list.status, 200) << list.body;
  const auto& rows = list.json.at("data").as_array();
  ASSERT_EQ(rows.size(), 2u);  // alice reaches the trip through its group only
  EXPECT_EQ(rows[1].at("name"), "Existing");
  EXPECT_EQ(rows[1].at("role"), "editor");
  for (const char* key : {"id", "user_id", "email", "created_at"}) EXPECT_TRUE(rows[1].as_object().contains(key)) << key;

  EXPECT_EQ(Call(alice, "DELETE", members + "/" + existing.id).status, 204);
  EXPECT_EQ(refusal(Call(alice, "DELETE", members + "/" + existing.id), 404), "member not found");
  // Removing someone without a membership row, or an id that is not one, answers 404 like a repeat
  // removal.
  EXPECT_EQ(refusal(Call(alice, "DELETE", members + "/" + alice.id), 404), "member not found");
  EXPECT_EQ(refusal(Call(alice, "DELETE", members + "/junk"), 404), "member not found");
  // Once removed, the former member has no access left and gets the not-found answer.
  EXPECT_EQ(refusal(Call(existing, "GET", members), 404), "trip not found");
}

// Each change route refuses a viewer with 403 and code `HTTP_403`. The afterwards checks show that
// none of them had an effect: the title is unchanged, no invite was added, and the viewer's own
// row is still there.
TEST_P(TripsApi, ViewersCannotChangeAnything) {
  auto trip = makeTrip();
  auto viewer = MakeUser("member");
  model::TripMember m{.TripID = trip, .UserID = viewer.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, m));
  std::string path = "/api/trips/" + trip;
  struct Case {
    std::string method, path;
    json::value body;
  } cases[] = {
      {"PUT", path, {{"title", "Mine now"}}},
      {"DELETE", path, nullptr},
      {"POST", path + "/members", {{"email", "friend@example.test"}}},
      {"DELETE", path + "/members/" + viewer.id, nullptr},
  };
  for (const auto& c : cases) {
    auto r = Call(viewer, c.method, c.path, c.body);
    EXPECT_EQ(refusal(r, 403), "viewers cannot edit this trip") << c.method << " " << c.path;
    EXPECT_EQ(r.json.at("code"), "HTTP_403");
  }
  auto stored = Call(viewer, "GET", path);
  EXPECT_EQ(stored.json.at("title"), "Rome");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", trip), 1);
}

// Phones re-open the same screens: an unchanged answer is a 304 without a
// body until the data behind it changes.
TEST_P(TripsApi, TripReadsAnswerConditionalGets) {
  std::string trip = makeTrip();
  auto get = [&](const std::string& path, const std::string& ifNoneMatch = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + alice.token}};
    if (!ifNoneMatch.empty()) headers.emplace_back("If-None-Match", ifNoneMatch);
    return testsupport::Request(Port(), "GET", path, headers);
  };
  // Covers the list, the trip, and two of its sub-resources.
  for (const std::string& path : {std::string("/api/trips"), "/api/trips/" + trip, "/api/trips/" + trip + "/places",
                                 "/api/trips/" + trip + "/slots"}) {
    auto first = get(path);
    ASSERT_EQ(first.status, 200) << path;
    std::string tag = first.Header("ETag");
    ASSERT_EQ(tag.size(), 34u) << path << ": " << tag;
    EXPECT_EQ(get(path).Header("ETag"), tag) << path;
    // A matching tag counts whether sent plain, with a weak `W/` prefix, inside a comma-separated
    // list, or as `*`. Each answers 304 with no body but the same ETag, while an unmatched tag
    // gets a full 200.
    for (const std::string& names : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
      auto again = get(path, names);
      EXPECT_EQ(again.status, 304) << path << " " << names;
      EXPECT_EQ(again.body, "") << path;
      EXPECT_EQ(again.Header("ETag"), tag) << path;
    }
    EXPECT_EQ(get(path, "\"other\"").status, 200) << path;
  }

  std::string before = get("/api/trips/" + trip).Header("ETag");
  // A change to the trip changes its tag, so the old tag now gets a full answer.
  ASSERT_EQ(Call(alice, "PUT", "/api/trips/" + trip, {{"title", "Renamed"}}).status, 200);
  auto changed = get("/api/trips/" + trip, before);
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.Header("ETag"), before);
  // Failures carry no tag.
  auto missing = get("/api/trips/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("ETag"), "");
}

// Large answers go in gzip to clients that take it, remembered reads with a
// tag for each representation; the decoded body is the answer as it was.
TEST_P(TripsApi, LargeAnswersGoInGzipToClientsThatTakeIt) {
  std::string trip = makeTrip();
  std::string place = MakePlace(group);
  // Twenty stops spread over days 1 to 5 make both bodies larger than 1 KiB, which the assertion
  // below requires before gzip is expected.
  for (int i = 0; i < 20; ++i) addStop(trip, dayContainer(trip, 1 + i % 5), place, i);
  auto get = [&](const std::string& path, const std::string& acceptEncoding, const std::string& ifNoneMatch = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + alice.token}};
    if (!acceptEncoding.empty()) headers.emplace_back("Accept-Encoding", acceptEncoding);
    if (!ifNoneMatch.empty()) headers.emplace_back("If-None-Match", ifNoneMatch);
    return testsupport::Request(Port(), "GET", path, headers);
  };
  for (const std::string& path : {"/api/trips/" + trip + "/places", "/api/trips/" + trip + "/export"}) {
    SCOPED_TRACE(path);
    auto plain = get(path, "");
    auto gz = get(path, "gzip");
    ASSERT_EQ(plain.status, 200);
    ASSERT_GT(plain.body.size(), 1024u);
    EXPECT_EQ(plain.Header("Content-Encoding"), "");
    EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
    auto varies = [](const testsupport::HttpReply& r) {
      return std::ranges::any_of(r.headers, [](const auto& h) {
        return core::EqualFoldASCII(h.first, "Vary") && h.second == "Accept-Encoding";
      });
    };
    EXPECT_TRUE(varies(gz));
    // Both encodings send `Vary: Accept-Encoding`, whether compressed or not.
    EXPECT_TRUE(varies(plain));
    // Decompresses with a 1 MiB cap and must give back exactly the plain body.
    EXPECT_EQ(contentcoding::Gunzip(gz.body, 1 << 20).value_or(""), plain.body);
    if (plain.Header("ETag").empty()) continue;  // the export is not a remembered read
    // Each encoding has its own tag, and each tag revalidates only the request it came from.
    EXPECT_NE(gz.Header("ETag"), plain.Header("ETag"));
    EXPECT_EQ(get(path, "gzip", gz.Header("ETag")).status, 304);
    EXPECT_EQ(get(path, "", plain.Header("ETag")).status, 304);
  }
}

// Answers are remembered between requests, but never past a change, wherever
// it was made, and never handed to another caller.
TEST_P(TripsApi, RepeatedReadsFollowEveryChange) {
  // Replies may be remembered between requests, but never across a write.
  std::string trip = makeTrip();
  std::string path = "/api/trips/" + trip;
  auto title = [&](const Caller& who) {
    auto r = Call(who, "GET", path);
    return r.status == 200 ? str(r.json.at("title")) : std::to_string(r.status);
  };
  auto outsider = MakeUser("sharer");
  ASSERT_EQ(title(alice), "Rome");
  EXPECT_EQ(title(outsider), "404");

  // A write through the test's own database handle is seen on the next read.
  ASSERT_TRUE(db_.Exec("UPDATE trips SET title = 'Same pool' WHERE id = ?", trip));
  EXPECT_EQ(title(alice), "Same pool");
  // A second connection opened with the same engine and DSN stands in for another process. Its
  // writes must also be seen.
  auto elsewhere = database::Open(dialect(), dsn());  // as another process would write
  ASSERT_TRUE(elsewhere) << elsewhere.error().Text();
  ASSERT_TRUE(elsewhere->Exec("UPDATE trips SET title = 'Elsewhere' WHERE id = ?", trip));
  EXPECT_EQ(title(alice), "Elsewhere");
  ASSERT_TRUE(elsewhere->Exec("INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, 'viewer', ?)",
                              model::NewID(), trip, outsider.id, core::Time::Now()));
  // A membership added through that connection gives the outsider access at once. The roles show
  // that each caller gets their own answer: viewer for the outsider, editor for `alice`.
  EXPECT_EQ(title(outsider), "Elsewhere");
  EXPECT_EQ(Call(outsider, "GET", path).json.at("role"), "viewer");
  EXPECT_EQ(Call(alice, "GET", path).json.at("role"), "editor");
}

// Runs every `TripsApi` test once for each engine in `kBothEngines`, naming each run with
// `EngineName`.
INSTANTIATE_TEST_SUITE_P(Engines, TripsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace handler
