// The distance matrix and transit directions lookups end to end, with a
// scripted stand-in for the Routes API on loopback.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>

#include "geo/geo.h"
#include "logging/logger.h"
#include "support/api_test.h"
#include "support/scripted_service.h"

namespace areas::lookups {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// Both paths are keys the scripted service answers on and records requests under, so a test can
// script one endpoint and read back exactly what was sent to it.
constexpr char kMatrixPath[] = "/distanceMatrix/v2:computeRouteMatrix";
constexpr char kRoutesPath[] = "/directions/v2:computeRoutes";

// Returns an empty string when v is not an object, the key is absent or the value is not a string,
// so error checks never throw on an unexpected reply shape.
std::string str(const json::value& v, std::string_view key) {
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// One entry of the "points" list the matrix endpoint takes.
json::object point(std::string_view name, double lat, double lng) { return {{"name", name}, {"lat", lat}, {"lng", lng}}; }

// Rome, Milan and Naples.
const json::array kCities = {point("Rome", 41.9028, 12.4964), point("Milan", 45.4642, 9.19),
                             point("Naples", 40.8518, 14.2681)};

// Each test gets its own scripted service, which the config points the Routes calls at, and a
// "sharer" user who makes every call.
class RouteLookupsApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The base setup may skip the test or fail fatally; going on would use a half-built server or
    // config.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(google.Ok());
    cfg_->GoogleRoutesBaseURL = google.BaseURL();
    alice = MakeUser("sharer");
  }

  // Both helpers post as the fixture's user, so every test passes authentication and reaches the
  // handler's own checks.
  ApiReply matrix(const json::value& body) { return Call(alice, "POST", "/api/distance-matrix", body); }
  ApiReply transit(const json::value& body) { return Call(alice, "POST", "/api/transit-directions", body); }

  testsupport::ScriptedService google;
  Caller alice;
};

TEST_P(RouteLookupsApi, DistanceMatrixNeedsTwoTo25Points) {
  json::array many;
  // 26 distinct points, one past the upper limit, with latitudes 1.0, 1.1 … 3.5.
  for (int i = 0; i < 26; ++i) many.push_back(point("p", 1 + i * 0.1, 2));
  const struct {
    const char* name;
    json::value body;
    std::string error;
  } cases[] = {
      {"one point", json::object{{"points", json::array{point("a", 1, 2)}}}, "need 2-25 points"},
      {"26 points", json::object{{"points", many}}, "need 2-25 points"},
      {"no points", json::object{}, "need 2-25 points"},
      {"points not a list", json::object{{"points", "Rome, Milan"}}, "invalid request body"},
      {"latitude as text", json::object{{"points", json::array{point("a", 1, 2), {{"name", "b"}, {"lat", "1"}}}}},
       "invalid request body"},
      {"name as a number", json::object{{"points", json::array{point("a", 1, 2), {{"name", 5}}}}}, "invalid request body"},
      {"not an object", json::array{}, "invalid request body"},
  };
  // The key is set so that no refusal can be explained by the keyless straight-line path, and the
  // last check proves none of them reached the service.
  cfg_->GooglePlacesKey.Set("routes-key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = matrix(c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(str(r.json, "error"), c.error);
  }
  EXPECT_TRUE(google.Received().empty());
}

// Straight lines, one decimal, farthest first.
json::array haversinePairs() {
  // Haversine meters to kilometers at one decimal, e.g. 1250 m / 100 = 12.5, rounded away from
  // zero to 13, then / 10 = 1.3 km; 1249 m gives 12.49 → 12 → 1.2 km.
  auto km = [](const json::value& a, const json::value& b) {
    double m = geo::HaversineMeters(a.at("lat").to_number<double>(), a.at("lng").to_number<double>(),
                                    b.at("lat").to_number<double>(), b.at("lng").to_number<double>());
    return std::round(m / 100) / 10;
  };
  // Each unordered pair appears once, and the list is sorted by falling distance: Milan–Naples,
  // Rome–Milan, Rome–Naples.
  return {{{"from", "Milan"}, {"to", "Naples"}, {"distance_km", km(kCities[1], kCities[2])}},
          {{"from", "Rome"}, {"to", "Milan"}, {"distance_km", km(kCities[0], kCities[1])}},
          {{"from", "Rome"}, {"to", "Naples"}, {"distance_km", km(kCities[0], kCities[2])}}};
}

// No key is set here, so the endpoint computes straight lines itself and never calls out.
TEST_P(RouteLookupsApi, DistanceMatrixWithoutAKeyDrawsStraightLines) {
  auto r = matrix(json::object{{"points", kCities}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("source"), "haversine");
  EXPECT_EQ(r.json.at("count"), 3);
  EXPECT_EQ(r.json.at("pairs"), haversinePairs());
  // About 658, 477 and 189 km.
  EXPECT_NEAR(r.json.at("pairs").at(0).at("distance_km").to_number<double>(), 658, 5);
  EXPECT_TRUE(google.Received().empty());
}

TEST_P(RouteLookupsApi, DistanceMatrixDrivesWithAKey) {
  cfg_->GooglePlacesKey.Set("routes-key");
  // Besides the three elements that reach the answer, the script holds a reverse 1→0 element, a
  // self pair, indexes outside the three points and a ROUTE_NOT_FOUND element. None of these
  // appears in the expected pairs, so each must be dropped.
  google.Answer({.method = "POST", .path = kMatrixPath, .body = R"([
    {"originIndex": 0, "destinationIndex": 1, "duration": "61s", "distanceMeters": 1249, "condition": "ROUTE_EXISTS"},
    {"originIndex": 1, "destinationIndex": 0, "duration": "61s", "distanceMeters": 9999, "condition": "ROUTE_EXISTS"},
    {"originIndex": 0, "destinationIndex": 2, "duration": "0s", "distanceMeters": 1250, "condition": "ROUTE_EXISTS"},
    {"originIndex": 1, "destinationIndex": 2, "duration": "3600s", "distanceMeters": 1250, "condition": "ROUTE_EXISTS"},
    {"originIndex": 0, "destinationIndex": 0, "condition": "ROUTE_EXISTS"},
    {"originIndex": 2, "destinationIndex": 7, "distanceMeters": 80000, "condition": "ROUTE_EXISTS"},
    {"originIndex": -1, "destinationIndex": 2, "distanceMeters": 80000, "condition": "ROUTE_EXISTS"},
    {"originIndex": 1, "destinationIndex": 2, "distanceMeters": 70000, "condition": "ROUTE_NOT_FOUND"}
  ])"});
  auto r = matrix(json::object{{"points", kCities}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("source"), "google_routes");
  // 1250 m rounds up to 1.3 km, 1249 m down to 1.2; 61 s is 2 minutes,
  // 0 s no duration; equal distances keep the service's order.
  EXPECT_EQ(r.json, json::parse(R"({"pairs": [
    {"from": "Rome", "to": "Naples", "distance_km": 1.3},
    {"from": "Milan", "to": "Naples", "distance_km": 1.3, "duration_min": 60},
    {"from": "Rome", "to": "Milan", "distance_km": 1.2, "duration_min": 2}
  ], "count": 3, "source": "google_routes"})"));

  // Exactly one request went out, carrying the configured key in its header and all three points
  // as origins.
  auto sent = google.Received(kMatrixPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("headers").at("x-goog-api-key"), "routes-key");
  auto body = json::parse(sent[0].at("body").as_string());
  EXPECT_EQ(body.at("travelMode"), "DRIVE");
  EXPECT_EQ(body.at("origins").as_array().size(), 3u);
}

// A server error and a 200 with a truncated body both degrade to straight lines with status 200
// rather than failing the lookup.
TEST_P(RouteLookupsApi, DistanceMatrixFallsBackToStraightLines) {
  cfg_->GooglePlacesKey.Set("routes-key");
  logging::ScopedCapture log;
  // Each round replaces the scripted answer, so the second request sees only the truncated body.
  for (const auto& [status, body] : {std::pair{500, std::string("backend error")}, {200, std::string("[{\"dur")}}) {
    google.Answer({.method = "POST", .path = kMatrixPath, .status = status, .body = body});
    auto r = matrix(json::object{{"points", kCities}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("source"), "haversine");
    EXPECT_EQ(r.json.at("pairs"), haversinePairs());
  }
  // Both rounds did reach the service, so the fallback came after a real call and not from
  // skipping it.
  EXPECT_EQ(google.Received(kMatrixPath).size(), 2u);
  int warned = 0;
  for (const auto& line : log.Lines()) {
    // Log lines are JSON records; only the fallback warning is counted, once per failed round.
    auto rec = json::parse(line);
    if (rec.at("msg") != "route matrix failed, falling back to haversine") continue;
    ++warned;
    EXPECT_EQ(rec.at("level"), "WARN");
    EXPECT_TRUE(str(rec, "error").starts_with("route matrix")) << line;
  }
  EXPECT_EQ(warned, 2);
}

// An origin at 0/0 counts as missing, a field of the wrong type as a bad body, and an empty key as
// not configured.
TEST_P(RouteLookupsApi, TransitDirectionsRefusals) {
  const json::object rome{{"lat", 41.9}, {"lng", 12.5}};
  const struct {
    const char* name;
    json::value body;
    std::string error;
  } cases[] = {
      {"origin at 0/0", json::object{{"origin", {{"lat", 0}, {"lng", 0}}}, {"destination", rome}},
       "origin and destination lat/lng are required"},
      {"no destination", json::object{{"origin", rome}}, "origin and destination lat/lng are required"},
      {"latitude as text", json::object{{"origin", {{"lat", "41.9"}, {"lng", 12.5}}}, {"destination", rome}},
       "invalid request body"},
      {"departure as a number", json::object{{"origin", rome}, {"destination", rome}, {"departure_time", 5}},
       "invalid request body"},
  };
  cfg_->GooglePlacesKey.Set("routes-key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = transit(c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(str(r.json, "error"), c.error);
  }

  // Unlike the matrix, transit has no keyless fallback, so an empty key ends in a 503 with a fixed
  // code.
  cfg_->GooglePlacesKey.Set("");
  auto r = transit(json::object{{"origin", rome}, {"destination", {{"lat", 41.8}, {"lng", 12.4}}}});
  EXPECT_EQ(r.status, 503);
  const json::value notConfigured{
      {"error", "transit directions requires a Google Places API key (set it in backend settings)"},
      {"code", "NOT_CONFIGURED"}};
  EXPECT_EQ(r.json, notConfigured);
  // Neither the refusals nor the unconfigured call reached the service.
  EXPECT_TRUE(google.Received().empty());
}

TEST_P(RouteLookupsApi, TransitDirectionsAnswersRoutesWithFoldedWalks) {
  cfg_->GooglePlacesKey.Set("routes-key");
  // Two leading walks of 150 s and 31 s, one subway leg and a trailing 240 s walk. The two walks
  // fold into one step: 181 s rounds up to 4 minutes, and 240 s is exactly 4.
  google.Answer({.method = "POST", .path = kRoutesPath, .body = R"({"routes": [
    {"duration": "1260s", "distanceMeters": 6100, "legs": [{"steps": [
      {"travelMode": "WALK", "staticDuration": "150s"},
      {"travelMode": "WALK", "staticDuration": "31s"},
      {"travelMode": "TRANSIT", "staticDuration": "700s", "transitDetails": {
        "stopDetails": {"departureStop": {"name": "Colosseo"}, "arrivalStop": {"name": "Termini"},
                        "departureTime": "2025-06-01T09:05:00Z", "arrivalTime": "2025-06-01T09:17:00Z"},
        "headsign": "Rebibbia", "stopCount": 2, "transitLine": {"name": "Linea B", "vehicle": {"type": "SUBWAY"}}}},
      {"travelMode": "WALK", "staticDuration": "240s"}
    ]}]}
  ]})"});
  // The departure time carries an offset, so the test can check it is forwarded unchanged.
  const json::object body{{"origin", {{"lat", 41.8902}, {"lng", 12.4922}}},
                          {"destination", {{"lat", 41.9009}, {"lng", 12.5016}}},
                          {"departure_time", "2025-06-01T09:00:00+02:00"}};
  auto r = transit(body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The transit step takes its mode from the vehicle type and its stops, times and stop count from
  // transitDetails; 1260 s becomes 21 minutes.
  EXPECT_EQ(r.json, json::parse(R"({"routes": [{"duration_min": 21, "distance_meters": 6100, "steps": [
    {"mode": "WALK", "walk_min": 4},
    {"mode": "SUBWAY", "line": "Linea B", "headsign": "Rebibbia", "from_stop": "Colosseo", "to_stop": "Termini",
     "departure": "2025-06-01T09:05:00Z", "arrival": "2025-06-01T09:17:00Z", "stop_count": 2},
    {"mode": "WALK", "walk_min": 4}
  ]}], "count": 1})"));
  auto sent = google.Received(kRoutesPath);
  ASSERT_EQ(sent.size(), 1u);
  // The handler passes the departure time through as given, offset included.
  EXPECT_EQ(json::parse(sent[0].at("body").as_string()).at("departureTime"), "2025-06-01T09:00:00+02:00");

  // No route found is an empty list; a failing service a 502 with its cause kept.
  google.Answer({.method = "POST", .path = kRoutesPath, .body = "{}"});
  // A reply without "routes" means no route was found, which is an empty list with status 200.
  r = transit(body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, json::parse(R"({"routes": [], "count": 0})"));
  google.Answer({.method = "POST", .path = kRoutesPath, .status = 500, .body = "boom"});
  // A 500 from the service becomes a 502 that carries only the generic error and code, not the
  // service's body.
  r = transit(body);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json, json::parse(R"({"error": "transit directions failed", "code": "HTTP_502"})"));
}

// Every test runs once per database engine.
INSTANTIATE_TEST_SUITE_P(Engines, RouteLookupsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::lookups
