// Events end to end on SQLite and PostgreSQL: the source-URL upsert,
// changes, matching to a trip and adding to its itinerary.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "geo/geo.h"
#include "model/model.h"
#include "service/trips.h"
#include "support/api_test.h"

namespace areas::events {
namespace {

namespace json = boost::json;
using testsupport::Caller;

std::string str(const json::value& v, std::string_view key) {
  // Anything other than an object holding a string under the key gives "", so assertions compare
  // values instead of throwing.
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// The first scheduled stop sits here; distance fixtures are measured from it via north.
constexpr double kLat = 41.9, kLng = 12.5;

// The latitude `meters` due north of the stop.
double north(double meters) { return kLat + meters / geo::kMetersPerDegree; }

class EventsApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The suite is skipped for an engine that is unavailable, and the fixtures are built only
    // after the base setup succeeds.
    if (IsSkipped() || HasFatalFailure()) return;
    // alice owns the group and the trip, viewer is added below as a read-only trip member, and
    // stranger has no link to either.
    alice = MakeUser("member");
    viewer = MakeUser("member");
    stranger = MakeUser("member");
    group = MakeGroup(alice);
    // A trip running from July 14 to 16, so July 14 is day 1 and July 16 is day 3 in the match
    // assertions.
    trip = makeTrip("2024-07-14T00:00:00Z", "2024-07-16T00:00:00Z");
    model::TripMember m;
    m.TripID = trip;
    m.UserID = viewer.id;
    m.Role = "viewer";
    ASSERT_TRUE(model::Create(db_, m));
  }

  std::string makeTrip(const char* start, const char* end) {
    model::Trip t;
    t.Title = "Rome";
    t.UserID = alice.id;
    t.GroupID = group;
    t.StartDate = *core::ParseRfc3339(start);
    t.EndDate = *core::ParseRfc3339(end);
    // service::CreateTrip is used rather than model::Create because addStop needs a row in
    // trip_containers for the trip and asserts one exists.
    auto r = service::CreateTrip(db_, t);
    // EXPECT rather than ASSERT, since ASSERT cannot return a value; on failure the returned id is
    // whatever Create left in t.ID.
    EXPECT_TRUE(r) << r.error().Text();
    return t.ID;
  }

  // A stop in the trip at a new place of the group.
  void addStop(const std::string& tripID, double lat, double lng, bool alternative = false,
               const std::string& name = "Stop") {
    model::Place p;
    p.GroupID = group;
    p.Name = name;
    p.Lat = lat;
    p.Lng = lng;
    ASSERT_TRUE(model::Create(db_, p));
    // The stop goes into the trip's first container by id.
    auto c = db_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? ORDER BY id LIMIT 1", tripID);
    ASSERT_TRUE(c);
    model::TripStop st;
    st.TripID = tripID;
    st.ContainerID = *c->Get<std::string>(0);
    st.PlaceID = p.ID;
    st.IsAlternative = alternative;
    ASSERT_TRUE(model::Create(db_, st));
  }

  // The event is written straight through the model, bypassing the API; a null start or end leaves
  // that time unset.
  std::string makeEvent(const std::string& name, double lat, double lng, const char* start, const char* end = nullptr,
                        const std::string& venue = "", const std::string& url = "") {
    model::Event e;
    e.Name = name;
    e.Venue = venue;
    e.SourceURL = url;
    e.Lat = lat;
    e.Lng = lng;
    if (start) e.StartTime = *core::ParseRfc3339(start);
    if (end) e.EndTime = *core::ParseRfc3339(end);
    auto r = model::Create(db_, e);
    EXPECT_TRUE(r) << r.error().Text();
    return e.ID;
  }

  // name -> the match entry.
  std::map<std::string, json::object> matches(const std::string& query) {
    auto r = Call(alice, "GET", "/api/events/matches?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, json::object> out;
    if (!r.json.is_object()) return out;
    EXPECT_EQ(r.json.at("total").as_int64(), std::int64_t(r.json.at("data").as_array().size()));
    for (const auto& m : r.json.at("data").as_array()) out[str(m.at("event"), "name")] = m.as_object();
    return out;
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    // -1 stands for a failed query, so count assertions fail visibly instead of passing on 0.
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  Caller alice, viewer, stranger;
  std::string group, trip;
};

TEST_P(EventsApi, SourceUrlUpsertsAndMissingFieldsClear) {
  json::object first{{"name", "Jazz"},       {"description", "d"},           {"venue", "Club"},
                     {"category", "music"},  {"source_url", "https://e.test/1"}, {"lat", 41.9},
                     {"lng", 12.5},          {"start_time", "2024-07-15T20:30:00+02:00"}};
  auto a = Call(alice, "POST", "/api/events", first);
  ASSERT_EQ(a.status, 201) << a.body;
  // A different member sending the same source_url updates alice's event: events belong to no
  // user.
  auto b = Call(stranger, "POST", "/api/events",
                json::object{{"name", "Jazz 2"}, {"source_url", "https://e.test/1"}, {"lat", 1}});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(str(b.json, "id"), str(a.json, "id"));
  EXPECT_EQ(str(b.json, "name"), "Jazz 2");
  // Fields missing from the second body are cleared rather than kept.
  EXPECT_EQ(str(b.json, "venue"), "");
  EXPECT_EQ(str(b.json, "description"), "");
  EXPECT_TRUE(b.json.at("start_time").is_null());
  EXPECT_FALSE(b.json.as_object().contains("lat"));  // one coordinate alone sets no position
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE source_url = ?", "https://e.test/1"), 1);

  // Each malformed body answers 400 with its own message: missing name, bad time, non-numeric
  // coordinate.
  for (const auto& [body, error] : std::vector<std::pair<json::object, std::string>>{
           {json::object{{"venue", "x"}}, "name is required"},
           {json::object{{"name", "x"}, {"start_time", "tomorrow"}}, "invalid request body"},
           {json::object{{"name", "x"}, {"lat", "north"}}, "invalid request body"}}) {
    auto r = Call(alice, "POST", "/api/events", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(str(r.json, "error"), error);
  }
}

TEST_P(EventsApi, ListUpdateDelete) {
  makeEvent("Past", 1, 1, "2000-01-01T10:00:00Z");
  std::string future = makeEvent("Future", 1, 1, "2999-01-01T10:00:00Z");
  makeEvent("Undated", 1, 1, nullptr);
  auto all = Call(alice, "GET", "/api/events");
  EXPECT_EQ(all.json.at("total").as_int64(), 3);
  // Only the future event counts, because past and undated events are filtered out, not merely
  // paged away by limit=1.
  auto upcoming = Call(alice, "GET", "/api/events?upcoming=true&limit=1");
  EXPECT_EQ(upcoming.json.at("total").as_int64(), 1);
  EXPECT_EQ(str(upcoming.json.at("data").as_array()[0], "name"), "Future");
  // "yes" is not a boolean form, so the filter is off and all three events count.
  EXPECT_EQ(Call(alice, "GET", "/api/events?upcoming=yes").json.at("total").as_int64(), 3);

  // A partial update: category set, lat alone changed, and a null start_time that must not clear
  // the stored time.
  auto up = Call(alice, "PUT", "/api/events/" + future, json::object{{"category", "fair"}, {"lat", 5}, {"start_time", nullptr}});
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(str(up.json, "category"), "fair");
  EXPECT_EQ(up.json.at("lat").to_number<double>(), 5.0);
  EXPECT_EQ(up.json.at("lng").to_number<double>(), 1.0);
  EXPECT_FALSE(up.json.at("start_time").is_null());
  EXPECT_EQ(Call(alice, "GET", "/api/events?category=fair").json.at("total").as_int64(), 1);
  // Both an unknown id and an unparseable one answer 404.
  EXPECT_EQ(Call(alice, "PUT", "/api/events/00000000-0000-4000-8000-000000000000", json::object{}).status, 404);
  EXPECT_EQ(Call(alice, "PUT", "/api/events/nonsense", json::object{}).status, 404);

  EXPECT_EQ(Call(alice, "DELETE", "/api/events/" + future).status, 204);
  auto gone = Call(alice, "DELETE", "/api/events/" + future);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(str(gone.json, "error"), "event not found");
}

TEST_P(EventsApi, MatchesScoreByDistanceAndDay) {
  addStop(trip, kLat, kLng, false, "Forum");
  // This stop lies far from the Forum and is an alternative, so events near it must not match.
  addStop(trip, 10, 10, true, "Alternative");  // alternatives take no part
  makeEvent("at 1000", north(1000), kLng, "2024-07-15T20:30:00Z");
  makeEvent("at 3000", north(3000), kLng, "2024-07-14T09:00:00Z");
  makeEvent("at 5010", north(5010), kLng, "2024-07-14T09:00:00Z");
  makeEvent("spanning the start", north(10), kLng, "2024-07-13T18:00:00Z", "2024-07-14T02:00:00Z");
  makeEvent("before", north(10), kLng, "2024-07-12T18:00:00Z", "2024-07-13T02:00:00Z");
  makeEvent("last day evening", north(10), kLng, "2024-07-16T18:00:00Z");
  makeEvent("last day midnight", north(10), kLng, "2024-07-16T00:00:00Z");
  makeEvent("near alternative", 10, 10, "2024-07-14T09:00:00Z");

  auto m = matches("trip_id=" + trip);
  std::vector<std::string> got;
  for (const auto& [name, _] : m) got.push_back(name);
  // Dropped: "at 5010" (beyond the default radius), "before" (ended July 13, before the trip),
  // "last day evening" (starts after the trip ends at midnight on the 16th) and "near
  // alternative". "spanning the start" is kept because it runs into July 14.
  EXPECT_EQ(got, (std::vector<std::string>{"at 1000", "at 3000", "last day midnight", "spanning the start"}));
  // Score falls with distance: 10 at 1 km and 5 at 3 km.
  EXPECT_NEAR(m["at 1000"].at("score").to_number<double>(), 10, 1e-6);
  EXPECT_NEAR(m["at 3000"].at("score").to_number<double>(), 5, 1e-6);
  EXPECT_NEAR(double(m["at 3000"].at("distance_m").as_int64()), 3000, 1);
  EXPECT_EQ(str(m["at 3000"], "nearest_place_name"), "Forum");
  // July 15 is day 2 and midnight on the 16th is day 3; an event that starts before the trip gets
  // no day.
  EXPECT_EQ(m["at 1000"].at("day_number").as_int64(), 2);
  EXPECT_TRUE(m["spanning the start"].at("day_number").is_null());
  EXPECT_EQ(m["last day midnight"].at("day_number").as_int64(), 3);

  // Nearest first.
  auto r = Call(alice, "GET", "/api/events/matches?trip_id=" + trip);
  EXPECT_EQ(str(r.json.at("data").as_array()[0].at("event"), "name"), "spanning the start");

  // The radius is clamped; a small one gives full marks to all it keeps.
  EXPECT_EQ(matches("trip_id=" + trip + "&radius=0").size(), 4u);
  EXPECT_EQ(matches("trip_id=" + trip + "&radius=50000").count("at 5010"), 1u);
  auto small = matches("trip_id=" + trip + "&radius=800");
  // At 800 m only the two events 10 m away remain.
  EXPECT_EQ(small.size(), 2u);
  for (const auto& [_, entry] : small) EXPECT_EQ(entry.at("score").to_number<double>(), 10);

  EXPECT_EQ(Call(alice, "GET", "/api/events/matches").status, 400);
  // A stranger gets 404, not 403, and a viewer may read the matches.
  EXPECT_EQ(Call(stranger, "GET", "/api/events/matches?trip_id=" + trip).status, 404);
  EXPECT_EQ(Call(viewer, "GET", "/api/events/matches?trip_id=" + trip).status, 200);
}

TEST_P(EventsApi, MatchesNeedDatesAndScheduledStops) {
  // A one-day-span trip whose only stop is an alternative, so nothing can match even an event at
  // the stop's own position.
  std::string onlyAlternatives = makeTrip("2024-07-14T00:00:00Z", "2024-07-15T00:00:00Z");
  addStop(onlyAlternatives, kLat, kLng, true);
  makeEvent("e", kLat, kLng, "2024-07-14T09:00:00Z");
  auto r = Call(alice, "GET", "/api/events/matches?trip_id=" + onlyAlternatives);
  // Even an empty result carries data and total.
  EXPECT_EQ(json::serialize(r.json), R"({"data":[],"total":0})");
}

TEST_P(EventsApi, AddToTripMakesABlockWithAStop) {
  std::string market = makeEvent("Night Market", kLat, kLng, "2024-07-15T20:30:00Z", "2024-07-15T23:00:00Z", "",
                                 "https://e.test/nm");
  std::string path = "/api/events/" + market + "/add-to-trip";
  // A block on day 2 already: the new one comes after it.
  model::TripContainer existing{.TripID = trip, .Kind = "block", .DayNumber = 2, .SlotType = "lunch"};
  ASSERT_TRUE(model::Create(db_, existing));

  // Day 3 is asked for, but the event starts July 15, so day 2 is used.
  auto r = Call(alice, "POST", path, json::object{{"trip_id", trip}, {"day_number", 3}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("day_number").as_int64(), 2);  // the event's own day wins
  auto place = model::FindByID<model::Place>(db_, str(r.json, "place_id"));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->Name, "Night Market");
  // The place is created for the event: source "event", category "attraction", no group, and the
  // event id kept in its metadata.
  EXPECT_EQ(place->Source, "event");
  EXPECT_EQ(place->Category, "attraction");
  EXPECT_FALSE(place->GroupID);
  EXPECT_EQ(place->Metadata.at("event_id"), json::value(market));
  auto block = model::FindByID<model::TripContainer>(db_, str(r.json, "slot_id"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Kind, "block");
  EXPECT_EQ(block->DayNumber, 2);
  // The block is a free slot whose end time comes from the event's end.
  EXPECT_EQ(block->SlotType, "free");
  EXPECT_EQ(block->Order, 1);
  EXPECT_EQ(block->EndTime, "23:00");
  auto stop = model::FindByID<model::TripStop>(db_, str(r.json, "trip_place_id"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ContainerID, block->ID);
  // The notes join the event name, the month/day and start time, and the source URL with '|'.
  EXPECT_EQ(stop->PersonalNotes, "Event: Night Market|7/15 20:30 start|Source: https://e.test/nm");
  // On PostgreSQL the stored time comes back in UTC; it was written in UTC.
  EXPECT_EQ(block->StartTime, "20:30");
}

TEST_P(EventsApi, AddToTripResolvesTheDayOrRefuses) {
  // A two-day trip with an event months later: the day must come from the body and lie within the
  // trip.
  std::string twoDays = makeTrip("2024-07-14T00:00:00Z", "2024-07-15T00:00:00Z");
  std::string later = makeEvent("Later", kLat, kLng, "2024-09-01T10:00:00Z", nullptr, "Hall");
  std::string path = "/api/events/" + later + "/add-to-trip";
  auto refused = Call(alice, "POST", path, json::object{{"trip_id", twoDays}, {"day_number", 3}});
  EXPECT_EQ(refused.status, 400);
  // A day past the trip's end gets the same message as a missing day.
  EXPECT_EQ(str(refused.json, "error"),
            "day_number is required when the event's start date falls outside the trip's dates");
  EXPECT_EQ(Call(alice, "POST", path, json::object{{"trip_id", twoDays}}).status, 400);
  auto ok = Call(alice, "POST", path, json::object{{"trip_id", twoDays}, {"day_number", 2}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json.at("day_number").as_int64(), 2);
  // With a venue given, the place takes the venue's name instead of the event's.
  EXPECT_EQ(model::FindByID<model::Place>(db_, str(ok.json, "place_id"))->Name, "Hall");

  struct Case {
    Caller who;
    json::value body;
    int status;
    std::string error;
  };
  // The checks run in order: body types, trip_id presence, edit access (403 for a viewer, 404 for
  // a stranger), then the event.
  for (const auto& c : std::vector<Case>{
           {alice, json::object{}, 400, "trip_id is required"},
           {alice, json::object{{"trip_id", 5}}, 400, "invalid request body"},
           {viewer, json::object{{"trip_id", trip}}, 403, "viewers cannot edit this trip"},
           {stranger, json::object{{"trip_id", trip}}, 404, "trip not found"},
       }) {
    auto r = Call(c.who, "POST", path, c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(str(r.json, "error"), c.error);
  }
  // alice has edit access to this trip, so the event lookup is reached and fails.
  auto noEvent = Call(alice, "POST", "/api/events/00000000-0000-4000-8000-000000000000/add-to-trip",
                      json::object{{"trip_id", trip}});
  EXPECT_EQ(str(noEvent.json, "error"), "event not found");
  // None of the refused calls left a stop on the main trip; the accepted one went to twoDays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 0);
}

// Each test runs once per database engine.
INSTANTIATE_TEST_SUITE_P(Engines, EventsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::events
