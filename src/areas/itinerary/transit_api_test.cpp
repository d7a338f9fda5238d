// Legs between stops end to end: the real router and database, with a
// scripted stand-in for the Routes API on loopback; on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>

#include "areas/itinerary/transit.h"
#include "logging/logger.h"
#include "model/model.h"
#include "service/itinerary.h"
#include "service/trips.h"
#include "support/api_test.h"
#include "support/scripted_service.h"

namespace areas::itinerary {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// The two request paths the scripted service answers; Received filters recorded requests by them,
// so matrix calls and single-route calls are counted apart.
constexpr char kMatrixPath[] = "/distanceMatrix/v2:computeRouteMatrix";
constexpr char kRoutesPath[] = "/directions/v2:computeRoutes";

// Gives "" when the value is not an object, lacks the key or holds a non-string, so a reply with
// no error field compares equal to "".
std::string str(const json::value& v, std::string_view key) {
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// One pair (j, j + 1) of a matrix: seconds and metres, or no route.
struct Hop {
  // An empty value makes the pair ROUTE_NOT_FOUND, and meters is then not sent.
  std::optional<std::int64_t> seconds;
  std::int64_t meters = 0;
};

// A matrix answer for consecutive points. Reverse pairs come first with
// short times, so that a leg read from the wrong element shows.
std::string matrixAnswer(const std::vector<Hop>& hops) {
  // For n hops this builds 2n elements: first the reverse pairs (j + 1 to j) at 1 s and 1 m, then
  // the forward ones. For hops {{60, 10}, {60, 20}} the elements are (1,0) and (2,1), then (0,1)
  // as "60s" and 10 m and (1,2) as "60s" and 20 m, so the reader must match elements by their
  // indices, not by their position.
  json::array out;
  for (std::size_t j = 0; j < hops.size(); ++j) {
    out.push_back(json::object{{"originIndex", j + 1}, {"destinationIndex", j}, {"duration", "1s"},
                               {"distanceMeters", 1}, {"condition", "ROUTE_EXISTS"}});
  }
  for (std::size_t j = 0; j < hops.size(); ++j) {
    json::object e{{"originIndex", j}, {"destinationIndex", j + 1}};
    if (hops[j].seconds) {
      // Durations go out as seconds with an "s" suffix, so 1080 becomes "1080s".
      e["duration"] = std::to_string(*hops[j].seconds) + "s";
      e["distanceMeters"] = hops[j].meters;
      e["condition"] = "ROUTE_EXISTS";
    } else {
      // An unroutable pair carries neither a duration nor a distance.
      e["condition"] = "ROUTE_NOT_FOUND";
    }
    out.push_back(std::move(e));
  }
  return json::serialize(out);
}

// The expected stored leg: minutes, metres, and the place id (not the stop id) of the preceding
// stop, which is why the tests pass stops[j].placeID.
json::object leg(std::string_view mode, std::int64_t min, std::int64_t meters, const std::string& from) {
  return {{"mode", mode}, {"min", min}, {"distance_m", meters}, {"from_place_id", from}};
}

// Each test runs once per database engine. alice owns the group and the trip, viewer is a trip
// member with the viewer role, and stranger belongs to neither, so the trip must look missing to
// stranger.
class TransitApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // When the engine is unavailable the test is skipped, and returning keeps the rest of the
    // setup away from a database that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(google.Ok());
    // Points the Routes client at the loopback service, so every outgoing call is recorded there.
    cfg_->GoogleRoutesBaseURL = google.BaseURL();
    // Routes calls take their key from the Places key setting; the first test checks that it
    // arrives as the x-goog-api-key header.
    cfg_->GooglePlacesKey.Set("routes-key");
    alice = MakeUser("sharer");
    viewer = MakeUser("member");
    stranger = MakeUser("sharer");
    group = MakeGroup(alice);
    trip = makeTrip();
    // The viewer role lets viewer read the trip, while both transit endpoints refuse it with 403.
    model::TripMember m;
    m.TripID = trip;
    m.UserID = viewer.id;
    m.Role = "viewer";
    ASSERT_TRUE(model::Create(db_, m));
  }

  // CreateTrip fills t.ID. This uses EXPECT rather than ASSERT because the helper returns a value.
  std::string makeTrip() {
    model::Trip t;
    t.Title = "Rome";
    t.UserID = alice.id;
    t.GroupID = group;
    t.StartDate = *core::ParseRfc3339("2025-06-01T00:00:00Z");
    t.EndDate = *core::ParseRfc3339("2025-06-03T00:00:00Z");
    auto r = service::CreateTrip(db_, t);
    EXPECT_TRUE(r) << r.error().Text();
    return t.ID;
  }

  struct Stop {
    std::string id, placeID;
    double lat = 0, lng = 0;
  };

  // A stop of a new place at (lat, lng), through the API.
  Stop addStop(std::int64_t day, std::int64_t order, double lat, double lng, bool backup = false,
               const std::string& tripID = "") {
    // Each stop gets a new place of its own, so from_place_id shows which stop a leg came from.
    model::Place p;
    p.GroupID = group;
    p.Name = "Place " + std::to_string(order);
    p.Category = "attraction";
    p.Lat = lat;
    p.Lng = lng;
    EXPECT_TRUE(model::Create(db_, p));
    // The stop is added through POST /places, so the handler picks or creates its container. An
    // empty tripID means the fixture's trip.
    auto r = Call(alice, "POST", "/api/trips/" + (tripID.empty() ? trip : tripID) + "/places",
                  json::object{{"place_id", p.ID}, {"day_number", day}, {"order", order}, {"is_backup", backup}});
    EXPECT_EQ(r.status, 201) << r.body;
    // The new stop id comes from the 201 reply and is kept with the place id and coordinates for
    // later checks.
    return {str(r.json, "id"), p.ID, lat, lng};
  }
  // `n` stops on day 1, in order, a little apart.
  std::vector<Stop> addStops(int n) {
    std::vector<Stop> out;
    // Latitudes step by 0.01 so each stop can be found in a request body; for example, stop 24
    // sits at 41.80 + 0.24 = 42.04.
    for (int i = 0; i < n; ++i) out.push_back(addStop(1, i, 41.80 + i * 0.01, 12.40 + i * 0.001));
    return out;
  }

  std::optional<json::object> legOf(const std::string& stopID) {
    // Reads the stored column directly, bypassing the list endpoint; a NULL column scans to
    // nullopt.
    auto row = db_.QueryOne("SELECT transit_from_prev FROM trip_stops WHERE id = ?", stopID);
    EXPECT_TRUE(row) << row.error().Text();
    std::optional<json::object> out;
    if (row) {
      EXPECT_TRUE(row->Scan(out));
    }
    return out;
  }
  std::optional<std::string> overrideOf(const std::string& stopID) {
    // NULL here means no fixed mode, which is how "auto" is stored.
    auto row = db_.QueryOne("SELECT transit_mode_override FROM trip_stops WHERE id = ?", stopID);
    EXPECT_TRUE(row) << row.error().Text();
    std::optional<std::string> out;
    if (row) {
      EXPECT_TRUE(row->Scan(out));
    }
    return out;
  }
  // The stop's leg as the itinerary's list shows it.
  std::optional<json::object> shownLeg(const std::string& stopID) {
    // Reads through the list endpoint so that whatever that read path keeps between requests is
    // exercised. It gives nullopt when the stop is absent or its leg is not an object.
    auto r = Call(alice, "GET", "/api/trips/" + trip + "/places");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return std::nullopt;
    for (const auto& row : r.json.at("data").as_array()) {
      if (str(row, "id") != stopID) continue;
      const auto* leg = row.as_object().if_contains("transit_from_prev");
      if (leg && leg->is_object()) return leg->as_object();
    }
    return std::nullopt;
  }
  void setLeg(const std::string& stopID, const json::object& value) {
    // Seeds a leg directly, so the tests can tell the legs the computation rewrote from those it
    // kept.
    ASSERT_TRUE(service::SetTransitLeg(db_, stopID, value));
  }

  // The matrix answer for a travel mode ("WALK", "DRIVE", "BICYCLE").
  void answerMatrix(std::string_view travelMode, std::string body, int status = 200, int delayMs = 0) {
    // Replies are chosen by a substring of the request body, so WALK and DRIVE calls to the same
    // path get different answers. The match needs the travelMode field serialised without spaces.
    // delayMs holds the reply back long enough to reach a client timeout.
    google.Answer({.method = "POST",
                   .path = kMatrixPath,
                   .status = status,
                   .body = std::move(body),
                   .delayMs = delayMs,
                   .bodyHas = "\"travelMode\":\"" + std::string(travelMode) + "\""});
  }
  // Answers every single-route request; these are used by legs fixed to transit.
  void answerTransit(std::string body) { google.Answer({.method = "POST", .path = kRoutesPath, .body = std::move(body)}); }

  // The travel modes and point counts of the matrix calls received, in order.
  std::vector<std::pair<std::string, std::size_t>> matrixCalls() {
    std::vector<std::pair<std::string, std::size_t>> out;
    // The origins count of each recorded body is the number of points in that window, for example
    // 25 for a full one.
    for (const auto& r : google.Received(kMatrixPath)) {
      auto body = json::parse(r.at("body").as_string()).as_object();
      out.emplace_back(std::string(body.at("travelMode").as_string()), body.at("origins").as_array().size());
    }
    return out;
  }

  // compute reaches ComputeTransit and fix reaches ComputeSegmentTransit through the real router,
  // using the given caller's credentials.
  ApiReply compute(const Caller& who) { return Call(who, "POST", "/api/trips/" + trip + "/transit"); }
  ApiReply fix(const Caller& who, const json::value& body) {
    return Call(who, "POST", "/api/trips/" + trip + "/transit/segment", body);
  }

  testsupport::ScriptedService google;
  Caller alice, viewer, stranger;
  std::string group, trip;
};

TEST_P(TransitApi, LegsWalkUpTo18MinutesAndDriveBeyond) {
  // Pair j of the walk and drive matrices is case j. expect builds the wanted leg from the place
  // id of stop j, or gives nullopt when the earlier value must stay.
  struct Case {
    const char* name;
    Hop walk, drive;
    std::optional<json::object> (*expect)(const std::string& from);
  };
  // The legs of consecutive stops, one case per pair; the last pair runs
  // from the last stop of day 1 to the first of day 2.
  const Case cases[] = {
      {"18 minutes walk", {1080, 1400}, {300, 5000}, [](const std::string& f) { return std::optional(leg("walk", 18, 1400, f)); }},
      {"19 minutes drive", {1081, 1500}, {300, 5100}, [](const std::string& f) { return std::optional(leg("drive", 5, 5100, f)); }},
      {"19 minutes walk without a drive", {1140, 1600}, {}, [](const std::string& f) { return std::optional(leg("walk", 19, 1600, f)); }},
      {"61 seconds are 2 minutes", {61, 80}, {30, 200}, [](const std::string& f) { return std::optional(leg("walk", 2, 80, f)); }},
      {"no walk drives", {}, {120, 900}, [](const std::string& f) { return std::optional(leg("drive", 2, 900, f)); }},
      {"across days, no route at all", {}, {}, [](const std::string&) { return std::optional<json::object>(); }},
  };
  // Six pairs need seven stops. Traced through the cases: 1080 s is 18 minutes and walks; 1081 s
  // rounds up to 19 minutes and drives, where 300 s gives 5 minutes; 61 s rounds up to 2 minutes;
  // with no drive, a 19-minute walk is kept.
  constexpr std::size_t kPairs = std::size(cases);
  const json::object stale{{"mode", "walk"}, {"min", 99}, {"distance_m", 1}, {"from_place_id", "earlier"}};

  std::vector<Stop> stops;
  // Orders 0, 10, … 50 leave gaps, so the aside stops at orders 15 and 25 fall between sequence
  // stops yet must still be skipped.
  for (std::size_t i = 0; i < kPairs; ++i) stops.push_back(addStop(1, std::int64_t(i * 10), 41.80 + i * 0.01, 12.40));
  // The seventh stop is on day 2, so the last pair crosses the day boundary.
  stops.push_back(addStop(2, 0, 41.95, 12.41));
  // Left out of the sequence, keeping what they had: an alternative, a
  // place without a position, a shortlisted stop.
  std::vector<Stop> aside = {addStop(1, 15, 41.81, 12.5, true), addStop(1, 25, 0, 0), addStop(0, 0, 41.7, 12.3)};
  // Each aside stop gets a stale leg that must survive the computation untouched.
  for (const auto& s : aside) setLeg(s.id, stale);
  setLeg(stops.front().id, stale);  // nothing leads into the first stop
  setLeg(stops.back().id, stale);   // its pair has no route: kept

  std::vector<Hop> walk, drive;
  // The hops are gathered in case order, so the forward element for pair j carries the hop of case
  // j.
  for (const auto& c : cases) {
    walk.push_back(c.walk);
    drive.push_back(c.drive);
  }
  answerMatrix("WALK", matrixAnswer(walk));
  answerMatrix("DRIVE", matrixAnswer(drive));

  // A read remembered before the computation must not hide its legs.
  EXPECT_EQ(shownLeg(stops[1].id), std::nullopt);

  auto r = compute(alice);
  ASSERT_EQ(r.status, 200) << r.body;
  // Five of the six pairs get a leg; the pair with no route in either mode is not counted.
  EXPECT_EQ(r.json, json::parse(R"({"updated": 5})"));

  // The stale leg seeded on the first stop is cleared, since nothing leads into it.
  EXPECT_EQ(legOf(stops.front().id), std::nullopt);
  for (std::size_t j = 0; j < kPairs; ++j) {
    SCOPED_TRACE(cases[j].name);
    auto want = cases[j].expect(stops[j].placeID);
    // Where want is nullopt, the seeded stale leg must remain.
    EXPECT_EQ(legOf(stops[j + 1].id), want ? want : std::optional(stale));
  }
  for (const auto& s : aside) EXPECT_EQ(legOf(s.id), stale);

  // Drive first, then walk, each over the seven stops; only driving asks for traffic.
  EXPECT_EQ(matrixCalls(), (std::vector<std::pair<std::string, std::size_t>>{{"DRIVE", 7}, {"WALK", 7}}));
  // sent[0] is the drive call, since driving is asked first.
  auto sent = google.Received(kMatrixPath);
  EXPECT_EQ(sent[0].at("headers").at("x-goog-api-key"), "routes-key");
  auto driveBody = json::parse(sent[0].at("body").as_string()).as_object();
  // Traffic-aware routing appears on the drive request only.
  EXPECT_EQ(driveBody.at("routingPreference"), "TRAFFIC_AWARE");
  // Origin 6 is the day-2 stop at latitude 41.95, which shows that the sequence crosses days.
  const auto& last = driveBody.at("origins").as_array()[6].at("waypoint").at("location").at("latLng");
  EXPECT_DOUBLE_EQ(last.at("latitude").to_number<double>(), 41.95);

  // After the computation the list shows the new leg, so the read made before it held nothing
  // back.
  EXPECT_EQ(shownLeg(stops[1].id), leg("walk", 18, 1400, stops[0].placeID));
}

TEST_P(TransitApi, TwentySixStopsTakeTwoWindowsSharingAStop) {
  // With 26 stops, the first window sends stops 0 to 24 (25 points, 24 legs) and the second sends
  // stops 24 and 25 (2 points, 1 leg), 25 legs in all.
  auto stops = addStops(26);
  // 600 s is 10 minutes, within the 18-minute limit, so every leg walks. The same body answers
  // both windows, and the second window reads only its pair (0, 1).
  answerMatrix("WALK", matrixAnswer(std::vector<Hop>(24, Hop{600, 700})));
  answerMatrix("DRIVE", matrixAnswer(std::vector<Hop>(24, Hop{60, 900})));

  auto r = compute(alice);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"updated": 25})"));
  // Within each window, the drive call comes before the walk call.
  EXPECT_EQ(matrixCalls(),
            (std::vector<std::pair<std::string, std::size_t>>{{"DRIVE", 25}, {"WALK", 25}, {"DRIVE", 2}, {"WALK", 2}}));
  // The second window starts at the 25th stop.
  auto third = json::parse(google.Received(kMatrixPath)[2].at("body").as_string());
  // The first origin of the third call must be stop 24, the stop the two windows share.
  const auto& first = third.at("origins").as_array()[0].at("waypoint").at("location").at("latLng");
  EXPECT_DOUBLE_EQ(first.at("latitude").to_number<double>(), stops[24].lat);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    // Every leg, including the one from the second window, is a 10-minute walk of 700 m.
    EXPECT_EQ(legOf(stops[i].id), leg("walk", 10, 700, stops[i - 1].placeID)) << "stop " << i;
  }
}

TEST_P(TransitApi, TooFewStopsAnswerANoteWithoutAnyCall) {
  // Answers are registered so that a stray call would be answered and recorded rather than
  // refused.
  answerMatrix("WALK", "[]");
  answerMatrix("DRIVE", "[]");
  const std::string note = R"({"updated": 0, "note": "not enough stops with coordinates"})";
  addStop(0, 0, 41.9, 12.5);  // the shortlist is no part of the itinerary
  addStop(0, 1, 41.8, 12.4);
  // With only day-0 stops there is no leg to compute, and no call is made.
  auto r = compute(alice);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(note));
  // One positioned itinerary stop plus one at 0, 0 still makes fewer than two stops with a
  // position.
  addStop(1, 0, 41.9, 12.5);
  addStop(1, 1, 0, 0);  // no position
  r = compute(alice);
  EXPECT_EQ(r.json, json::parse(note));
  // Across both computations, no request reached the service.
  EXPECT_TRUE(google.Received().empty());
}

TEST_P(TransitApi, RefusalsComeBeforeAnyCall) {
  addStops(2);
  // Refusals come in this order: 404 for a non-member, 403 for a viewer, 503 without a key. None
  // of them makes a service call.
  auto r = compute(stranger);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(str(r.json, "error"), "trip not found");
  r = compute(viewer);  // a member without the paid-API permission
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(str(r.json, "code"), "PAID_API_FORBIDDEN");

  // An empty key gives 503 NOT_CONFIGURED rather than a logged failure.
  cfg_->GooglePlacesKey.Set("");
  r = compute(alice);
  EXPECT_EQ(r.status, 503);
  const json::value notConfigured{
      {"error", "transit computation requires a Google Places API key (set it in backend settings)"},
      {"code", "NOT_CONFIGURED"}};
  EXPECT_EQ(r.json, notConfigured);
  EXPECT_TRUE(google.Received().empty());
}

TEST_P(TransitApi, FixedModesAreRespected) {
  auto stops = addStops(5);
  // Stop i's leg is fixed to a mode: 1 to transit, 2 to walk, 3 to drive and 4 to bicycle. Stop
  // 1's leg runs from stop 0.
  const std::pair<int, const char*> fixed[] = {{1, "transit"}, {2, "walk"}, {3, "drive"}, {4, "bicycle"}};
  for (auto [i, mode] : fixed) {
    auto r = fix(alice, json::object{{"trip_place_id", stops[i].id}, {"mode", mode}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A 40-minute walk is still walked, a 1-minute walk still driven.
  answerMatrix("WALK", matrixAnswer({{100, 1}, {2400, 2000}, {60, 50}, {60, 50}}));
  // Pair 1 walks 2400 s (40 minutes, over 18), and pair 2 drives 600 s (10 minutes) although its
  // walk is 60 s, so the fixed mode wins over the rule.
  answerMatrix("DRIVE", matrixAnswer({{100, 1}, {60, 3000}, {600, 4000}, {60, 50}}));
  // Only pair (3, 4) is sent by bicycle: 900 s, which is 15 minutes, over 3500 m.
  answerMatrix("BICYCLE", matrixAnswer({{900, 3500}}));
  // The first route counts, not the shortest.
  answerTransit(R"({"routes": [{"duration": "1500s", "distanceMeters": 5400}, {"duration": "600s", "distanceMeters": 1}]})");

  auto r = compute(alice);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"updated": 4})"));
  EXPECT_EQ(legOf(stops[1].id), leg("transit", 25, 5400, stops[0].placeID));
  EXPECT_EQ(legOf(stops[2].id), leg("walk", 40, 2000, stops[1].placeID));
  EXPECT_EQ(legOf(stops[3].id), leg("drive", 10, 4000, stops[2].placeID));
  EXPECT_EQ(legOf(stops[4].id), leg("bicycle", 15, 3500, stops[3].placeID));

  // There is one single-route call, for the one leg fixed to transit.
  auto transit = google.Received(kRoutesPath);
  ASSERT_EQ(transit.size(), 1u);
  auto body = json::parse(transit[0].at("body").as_string());
  EXPECT_DOUBLE_EQ(body.at("origin").at("location").at("latLng").at("latitude").to_number<double>(), stops[0].lat);
  EXPECT_DOUBLE_EQ(body.at("destination").at("location").at("latLng").at("latitude").to_number<double>(), stops[1].lat);
  // No departure time is sent with the transit request.
  EXPECT_FALSE(body.as_object().contains("departureTime"));
  // The bicycle matrix carries just the two stops of its leg.
  EXPECT_EQ(matrixCalls(),
            (std::vector<std::pair<std::string, std::size_t>>{{"DRIVE", 5}, {"WALK", 5}, {"BICYCLE", 2}}));

  // No transit route, a failing bicycle matrix: those legs stay as they were.
  google.Reset();
  // In the second run, walk and drive succeed again, the bicycle matrix fails and transit finds no
  // route.
  answerMatrix("WALK", matrixAnswer({{100, 1}, {2400, 2000}, {60, 50}, {60, 50}}));
  answerMatrix("DRIVE", matrixAnswer({{100, 1}, {60, 3000}, {600, 4000}, {60, 50}}));
  answerMatrix("BICYCLE", "quota exceeded", 429);
  answerTransit(R"({"routes": []})");
  r = compute(alice);
  // Only stops 2 and 3 are rewritten; stops 1 and 4 keep their legs from the first run.
  EXPECT_EQ(r.json, json::parse(R"({"updated": 2})"));
  EXPECT_EQ(legOf(stops[1].id), leg("transit", 25, 5400, stops[0].placeID));
  EXPECT_EQ(legOf(stops[4].id), leg("bicycle", 15, 3500, stops[3].placeID));
}

TEST_P(TransitApi, OneFailingModeLeavesTheOther) {
  auto stops = addStops(3);
  const json::object stale{{"mode", "walk"}, {"min", 7}, {"distance_m", 7}, {"from_place_id", "earlier"}};
  const std::vector<Hop> hops = {{1800, 2500}, {1800, 2600}};  // 30 minutes: driven when a drive exists
  struct Failure {
    const char* name;
    int status;
    std::string body;
  };
  // Each of these counts as a failed call: an error status, a body that is not JSON, a cut-off
  // body, fields of the wrong type, and an object instead of an array.
  const Failure failures[] = {
      {"error status", 500, R"({"error": {"code": 500}})"},
      {"not JSON", 200, "<html>upstream busy</html>"},
      {"cut short", 200, R"([{"originIndex": 0, "destinationIndex": 1, "dur)"},
      {"wrong types", 200, R"([{"originIndex": "0", "destinationIndex": 1, "duration": 60, "condition": "ROUTE_EXISTS"}])"},
      {"an object", 200, R"({"originIndex": 0, "destinationIndex": 1})"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // The bad answer goes to one mode at a time while the other mode answers normally.
    for (const auto* failing : {"WALK", "DRIVE"}) {
      SCOPED_TRACE(failing);
      // Captures log output for this iteration, one JSON record per line.
      logging::ScopedCapture log;
      // Clears both the registered answers and the recorded requests of the previous iteration.
      google.Reset();
      bool walkFails = std::string_view(failing) == "WALK";
      answerMatrix(failing, f.body, f.status);
      answerMatrix(walkFails ? "DRIVE" : "WALK", matrixAnswer(hops));
      auto r = compute(alice);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json, json::parse(R"({"updated": 2})"));
      // A failing walk leaves the drive, and a failing drive leaves the walk even at 30 minutes,
      // which is over 18; either way the leg is 30 minutes over 2600 m.
      std::string_view mode = walkFails ? "drive" : "walk";
      EXPECT_EQ(legOf(stops[2].id), leg(mode, 30, 2600, stops[1].placeID));
      // One warning per failed call, naming its mode.
      int warned = 0;
      for (const auto& line : log.Lines()) {
        auto rec = json::parse(line);
        if (rec.at("msg") != "route matrix failed") continue;
        ++warned;
        EXPECT_EQ(rec.at("level"), "WARN");
        EXPECT_EQ(rec.at("mode"), failing);
      }
      // There is exactly one warning, for the one failing call.
      EXPECT_EQ(warned, 1);
    }
    // Both failing: the window is skipped, its legs stay.
    google.Reset();
    // Stale legs are seeded so that a skipped window shows as unchanged.
    setLeg(stops[1].id, stale);
    setLeg(stops[2].id, stale);
    answerMatrix("WALK", f.body, f.status);
    answerMatrix("DRIVE", f.body, f.status);
    auto r = compute(alice);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, json::parse(R"({"updated": 0})"));
    EXPECT_EQ(legOf(stops[1].id), stale);
    EXPECT_EQ(legOf(stops[2].id), stale);
  }
}

TEST_P(TransitApi, ASlowModeFailsAtItsDeadlineAndTheOtherGivesTheLegs) {
  auto stops = addStops(3);
  // The walk reply is held for 5000 ms, far past the 300 ms client timeout below.
  answerMatrix("WALK", matrixAnswer({{60, 10}, {60, 20}}), 200, 5000);
  answerMatrix("DRIVE", matrixAnswer({{120, 30}, {120, 40}}));
  // Calls ComputeTripTransit directly with its own client rather than through the endpoint, so
  // this timeout applies.
  service::RoutesAPI api{.baseURL = google.BaseURL(), .timeout = std::chrono::milliseconds(300)};
  auto started = std::chrono::steady_clock::now();
  auto out = ComputeTripTransit(db_, trip, api, "routes-key");
  ASSERT_TRUE(out) << out.error().Text();
  // Finishing under 3 s shows that the walk call was cut off at its deadline rather than awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(out->updated, 2);
  // The drive of 120 s gives 2 minutes over 30 m.
  EXPECT_EQ(legOf(stops[1].id), leg("drive", 2, 30, stops[0].placeID));
  EXPECT_EQ(legOf(stops[2].id), leg("drive", 2, 40, stops[1].placeID));
}

TEST_P(TransitApi, FixingAModeRecordsItOnly) {
  auto stops = addStops(2);
  // A second trip in the same group, whose stop must not be reachable through this trip.
  std::string otherTrip = makeTrip();
  Stop foreign = addStop(1, 0, 41.0, 12.0, false, otherTrip);
  const json::object kept = leg("drive", 4, 400, stops[0].placeID);
  // A seeded leg that shows fixing a mode leaves transit_from_prev alone.
  setLeg(stops[1].id, kept);

  auto r = fix(alice, json::object{{"trip_place_id", stops[1].id}, {"mode", "transit"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"transit_mode_override": "transit"})"));
  EXPECT_EQ(overrideOf(stops[1].id), "transit");
  r = fix(alice, json::object{{"trip_place_id", stops[1].id}, {"mode", "auto"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"transit_mode_override": "auto"})"));
  // "auto" clears the column to NULL, while the reply echoes "auto".
  EXPECT_EQ(overrideOf(stops[1].id), std::nullopt);
  EXPECT_EQ(legOf(stops[1].id), kept);

  struct Case {
    const char* name;
    const Caller* who;
    json::value body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"viewer", &viewer, json::object{{"trip_place_id", stops[1].id}, {"mode", "walk"}}, 403,
       "viewers cannot edit this trip"},
      {"outsider", &stranger, json::object{{"trip_place_id", stops[1].id}, {"mode", "walk"}}, 404, "trip not found"},
      {"stop of another trip", &alice, json::object{{"trip_place_id", foreign.id}, {"mode", "walk"}}, 404,
       "stop not found in this trip"},
      {"not an id", &alice, json::object{{"trip_place_id", "x'; --"}, {"mode", "walk"}}, 404,
       "stop not found in this trip"},
      {"unknown mode", &alice, json::object{{"trip_place_id", stops[1].id}, {"mode", "plane"}}, 400,
       "trip_place_id and a valid mode are required"},
      {"mode in capitals", &alice, json::object{{"trip_place_id", stops[1].id}, {"mode", "Walk"}}, 400,
       "trip_place_id and a valid mode are required"},
      {"no stop", &alice, json::object{{"mode", "walk"}}, 400, "trip_place_id and a valid mode are required"},
      {"stop as a number", &alice, json::object{{"trip_place_id", 7}, {"mode", "walk"}}, 400, "invalid body"},
      {"not an object", &alice, json::array{1, 2}, 400, "invalid body"},
  };
  // Modes are case-sensitive, so "Walk" is refused. A string that is not an id gets the same 404
  // as another trip's stop, and a wrong type or a non-object body answers "invalid body".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fix(*c.who, c.body);
    EXPECT_EQ(got.status, c.status) << got.body;
    EXPECT_EQ(str(got.json, "error"), c.error);
  }
  // No refused request changed an override on either trip or called the service.
  EXPECT_EQ(overrideOf(stops[1].id), std::nullopt);
  EXPECT_EQ(overrideOf(foreign.id), std::nullopt);
  EXPECT_TRUE(google.Received().empty());
}

// Runs every test on both engines, each named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, TransitApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::itinerary
