// The Routes API client against a scripted stand-in on loopback: what it
// sends (path, headers, body), how it reads answers, and how it fails on
// error statuses, hostile bodies, oversized answers and slow services.
#include "service/google_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <limits>

#include "support/scripted_service.h"

namespace service {
namespace {

namespace json = boost::json;
using testsupport::Scripted;

// The two paths the client posts to under the base URL. Answers are scripted per method and path,
// so each test scripts the one its call will hit.
constexpr char kMatrixPath[] = "/distanceMatrix/v2:computeRouteMatrix";
constexpr char kRoutesPath[] = "/directions/v2:computeRoutes";

// A single sign is accepted and one trailing "s" is removed. A fraction, a blank, hex, an empty
// string or a value past the int64 range reads 0, while the int64 maximum itself still parses.
TEST(ParseGoogleDuration, ReadsWholeSecondsOnly) {
  const struct {
    std::string_view text;
    std::int64_t seconds;
  } cases[] = {
      {"3600s", 3600}, {"12", 12},   {"0s", 0},    {"61s", 61},   {"-5s", -5}, {"+7s", 7},
      {"1.5s", 0},     {"", 0},      {"s", 0},     {"12ss", 0},   {"+-7", 0},  {" 5s", 0},
      {"5 s", 0},      {"0x10s", 0}, {"99999999999999999999s", 0}, {"9223372036854775807s", 9223372036854775807},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseGoogleDuration(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(CeilMinutes, RoundsUpWithoutOverflow) {
  EXPECT_EQ(CeilMinutes(0), 0);
  EXPECT_EQ(CeilMinutes(1), 1);
  EXPECT_EQ(CeilMinutes(60), 1);
  EXPECT_EQ(CeilMinutes(61), 2);
  EXPECT_EQ(CeilMinutes(1080), 18);
  EXPECT_EQ(CeilMinutes(1081), 19);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // kMax is odd and so not a multiple of 60, so rounding up gives kMax / 60 + 1. The expectation
  // also requires that no intermediate sum overflows.
  EXPECT_EQ(CeilMinutes(kMax), kMax / 60 + 1);
}

// One scripted service serves the whole suite: it is created once before the first test and
// deleted after the last. Each test starts from a reset service and points api_ at it.
class GoogleRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new testsupport::ScriptedService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    // When the service did not come up, each test stops here before making any call.
    ASSERT_TRUE(service_->Ok());
    // The service outlives each test. After a Reset, Received() holds only requests made since
    // then, which the mid-test resets below rely on.
    service_->Reset();
    // The appended slash exercises the rule that a trailing slash in baseURL is ignored; the paths
    // checked below start with a single "/".
    api_.baseURL = service_->BaseURL() + "/";  // a trailing slash is ignored
  }

  // delayMs holds the answer back and is used only by the deadline test; answerRoutes scripts no
  // delay.
  void answerMatrix(std::string body, int status = 200, int delayMs = 0) {
    service_->Answer({.method = "POST", .path = std::string(kMatrixPath), .status = status, .body = std::move(body),
                      .delayMs = delayMs});
  }
  void answerRoutes(std::string body, int status = 200) {
    service_->Answer({.method = "POST", .path = std::string(kRoutesPath), .status = status, .body = std::move(body)});
  }

  static testsupport::ScriptedService* service_;
  RoutesAPI api_;
};
testsupport::ScriptedService* GoogleRoutes::service_ = nullptr;

// The service records each request as a JSON object with method, path, headers and body. The body
// is parsed back so the tests compare structure, not formatting.
json::value bodyOf(const json::object& received) { return json::parse(received.at("body").as_string()); }
std::string headerOf(const json::object& received, std::string_view name) {
  const auto* v = received.at("headers").as_object().if_contains(name);
  // "<absent>" marks a header that was not sent at all, and stays distinct from an empty one.
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<absent>");
}

TEST_F(GoogleRoutes, MatrixSendsThePointsAsOriginsAndDestinations) {
  // The three elements are a complete one, one with no originIndex, and a ROUTE_NOT_FOUND one with
  // neither duration nor distance.
  answerMatrix(R"([
    {"originIndex": 1, "destinationIndex": 2, "duration": "61s", "distanceMeters": 120, "condition": "ROUTE_EXISTS"},
    {"destinationIndex": 1, "duration": "3600s", "distanceMeters": 5000, "condition": "ROUTE_EXISTS"},
    {"originIndex": 2, "destinationIndex": 0, "condition": "ROUTE_NOT_FOUND"}
  ])");
  const LatLng points[] = {{41.9028, 12.4964}, {41.8902, 12.4922}, {-33.8688, 151.2093}};
  auto elements = RouteMatrixMode(api_, "k-123", points, "DRIVE");
  ASSERT_TRUE(elements) << elements.error().Text();

  // In the service's order, not by index; an absent index reads 0.
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ((*elements)[0].origin, 1);
  EXPECT_EQ((*elements)[0].destination, 2);
  EXPECT_EQ((*elements)[0].seconds, 61);
  EXPECT_EQ((*elements)[0].meters, 120);
  EXPECT_TRUE((*elements)[0].routeExists);
  // The element with no originIndex reads origin 0.
  EXPECT_EQ((*elements)[1].origin, 0);
  EXPECT_EQ((*elements)[1].seconds, 3600);
  // Only the condition "ROUTE_EXISTS" sets routeExists; ROUTE_NOT_FOUND leaves it false.
  EXPECT_FALSE((*elements)[2].routeExists);

  auto sent = service_->Received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "POST");
  EXPECT_EQ(sent[0].at("path"), kMatrixPath);
  EXPECT_EQ(headerOf(sent[0], "x-goog-api-key"), "k-123");
  // The field mask names exactly the five fields the elements are read from.
  EXPECT_EQ(headerOf(sent[0], "x-goog-fieldmask"), "originIndex,destinationIndex,duration,distanceMeters,condition");
  EXPECT_EQ(headerOf(sent[0], "content-type"), "application/json");
  auto body = bodyOf(sent[0]).as_object();
  EXPECT_EQ(body.at("travelMode"), "DRIVE");
  EXPECT_EQ(body.at("routingPreference"), "TRAFFIC_AWARE");
  ASSERT_EQ(body.at("origins").as_array().size(), 3u);
  // The same point list goes out as both origins and destinations, so every point is paired with
  // every point.
  EXPECT_EQ(body.at("origins"), body.at("destinations"));
  // Each point nests as waypoint.location.latLng. The third point has a negative latitude, which
  // must survive the round trip.
  const auto& third = body.at("origins").as_array()[2].at("waypoint").at("location").at("latLng");
  EXPECT_DOUBLE_EQ(third.at("latitude").to_number<double>(), -33.8688);
  EXPECT_DOUBLE_EQ(third.at("longitude").to_number<double>(), 151.2093);

  // Only driving asks for traffic.
  service_->Reset();
  answerMatrix("[]");
  ASSERT_TRUE(RouteMatrixMode(api_, "k-123", points, "WALK"));
  auto walk = bodyOf(service_->Received().at(0)).as_object();
  EXPECT_EQ(walk.at("travelMode"), "WALK");
  EXPECT_FALSE(walk.contains("routingPreference"));
}

TEST_F(GoogleRoutes, MatrixOfMoreThan25PointsFailsBeforeAnyCall) {
  answerMatrix("[]");
  // 26 points is one more than kRouteMatrixMaxPoints. The error gives the count received, and the
  // service sees no request.
  std::vector<LatLng> points(26, LatLng{1, 1});
  auto r = RouteMatrixMode(api_, "k", points, "WALK");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "route matrix supports at most 25 points, got 26");
  EXPECT_TRUE(service_->Received().empty());
  // Exactly 25 points pass, so the limit is inclusive.
  points.pop_back();
  EXPECT_TRUE(RouteMatrixMode(api_, "k", points, "WALK"));
}

TEST_F(GoogleRoutes, ErrorStatusesCarryTheirFirst300Characters) {
  std::string body;
  // 400 two-byte characters make 800 bytes. The expected error keeps 300 characters, which is 600
  // bytes, so the cut counts UTF-8 characters and never splits one.
  for (int i = 0; i < 400; ++i) body += "\xC3\xA9";  // é, two bytes each
  std::string first300;
  for (int i = 0; i < 300; ++i) first300 += "\xC3\xA9";
  answerMatrix(body, 500);
  // Two points at 0,0. Their values do not matter when the call fails on the status.
  auto m = RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "route matrix returned 500: " + first300);

  // A body shorter than 300 characters is carried whole, after the transit prefix.
  answerRoutes(R"({"error": {"code": 403, "status": "PERMISSION_DENIED"}})", 403);
  auto t = TransitDirections(api_, "k", "", {1, 2}, {3, 4});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), R"(transit directions returned 403: {"error": {"code": 403, "status": "PERMISSION_DENIED"}})");
}

TEST_F(GoogleRoutes, HostileMatrixAnswersFailTheDecodingOnly) {
  // Each body is malformed JSON, a wrong top-level shape, or a field of the wrong JSON type. This
  // includes a distance of 1e300 and one one past the int64 range. Every one must end in a "route
  // matrix decode: " error.
  const std::string_view bodies[] = {
      "not json",
      "",
      R"({"originIndex": 0})",
      R"([{"originIndex": 0, "destinationIndex": 1, "duration": "61s")",  // cut short
      R"([{"originIndex": "0"}])",
      R"([{"originIndex": 1.5}])",
      R"([{"distanceMeters": 1e300}])",
      R"([{"distanceMeters": 18446744073709551615}])",
      R"([{"duration": 61}])",
      R"([{"condition": ["ROUTE_EXISTS"]}])",
      R"([1, 2])",
      R"([[{"originIndex": 0}]])",
  };
  for (auto body : bodies) {
    answerMatrix(std::string(body));
    auto r = RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK");
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().Text().starts_with("route matrix decode: ")) << r.error().Text();
  }
  // Nesting far beyond any real answer is refused by the parser, not followed.
  answerMatrix(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK"));

  // Odd but well-typed answers decode.
  answerMatrix(R"([null, {"originIndex": null, "duration": "99999999999999999999s", "condition": "ROUTE_EXISTS"}])");
  auto odd = RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK");
  ASSERT_TRUE(odd) << odd.error().Text();
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_EQ((*odd)[0].seconds, 0);
  EXPECT_TRUE((*odd)[0].routeExists);
}

TEST_F(GoogleRoutes, AnswersBeyond4MiBAreCutAndFailToDecode) {
  // A 5 MiB body is read only up to 4 MiB, which loses its closing bracket, so decoding fails.
  answerMatrix("[" + std::string(5 << 20, ' ') + "]");
  auto r = RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("route matrix decode: ")) << r.error().Text();

  // (4 << 20) - 2 spaces plus the two brackets make exactly kRoutesMaxAnswerBytes, and that size
  // is still read whole.
  answerMatrix("[" + std::string((4 << 20) - 2, ' ') + "]");  // exactly 4 MiB
  EXPECT_TRUE(RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK"));
}

TEST_F(GoogleRoutes, ASlowServiceFailsAtTheDeadline) {
  // The service waits 5 s against a 300 ms deadline for the whole exchange. The 3 s bound leaves
  // slack for a slow machine while still proving the call did not wait out the delay.
  api_.timeout = std::chrono::milliseconds(300);
  answerMatrix("[]", 200, 5000);
  auto started = std::chrono::steady_clock::now();
  auto r = RouteMatrixMode(api_, "k", std::vector<LatLng>(2), "WALK");
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(GoogleRoutes, TransitFoldsWalkingBetweenRides) {
  // A step with no travelMode but a transitDetails counts as a ride; without transitDetails it
  // counts as walking. Walking is summed across consecutive steps and across legs. The second
  // route carries only a duration.
  answerRoutes(R"({"routes": [
    {"duration": "1799s", "distanceMeters": 8200, "legs": [
      {"steps": [
        {"travelMode": "WALK", "staticDuration": "100s"},
        {"staticDuration": "30s"},
        {"travelMode": "TRANSIT", "staticDuration": "600s", "transitDetails": {
          "stopDetails": {"arrivalStop": {"name": "Termini"}, "departureStop": {"name": "Colosseo"},
                          "arrivalTime": "2025-06-01T09:20:00Z", "departureTime": "2025-06-01T09:10:00Z"},
          "headsign": "Battistini", "stopCount": 3,
          "transitLine": {"name": "Linea B", "nameShort": "B", "vehicle": {"type": "SUBWAY", "name": {"text": "Metro"}}}}},
        {"travelMode": "TRANSIT", "transitDetails": {"transitLine": {"vehicle": {"type": "BUS"}}}},
        {"travelMode": "WALK", "staticDuration": "61s"}
      ]},
      {"steps": [{"travelMode": "WALK", "staticDuration": "0s"}, {"transitDetails": {}}]}
    ]},
    {"duration": "59s"}
  ]})");
  // The departure time is passed through unchanged into the body's departureTime.
  auto routes = TransitDirections(api_, "k-9", "2025-06-01T09:00:00Z", {41.89, 12.49}, {41.90, 12.50});
  ASSERT_TRUE(routes) << routes.error().Text();
  ASSERT_EQ(routes->size(), 2u);

  json::array steps;
  for (const auto& s : (*routes)[0].steps) steps.push_back(ToJSON(s));
  // Walking of 100 s and 30 s sums to 130 s and rounds up to 3 minutes. 61 s plus the next leg's 0
  // s gives 2 minutes. The ride with an empty transitDetails has mode "". The line is taken from
  // name, not nameShort, and keys that are empty or zero are left out.
  EXPECT_EQ(steps, json::parse(R"([
    {"mode": "WALK", "walk_min": 3},
    {"mode": "SUBWAY", "line": "Linea B", "headsign": "Battistini", "from_stop": "Colosseo", "to_stop": "Termini",
     "departure": "2025-06-01T09:10:00Z", "arrival": "2025-06-01T09:20:00Z", "stop_count": 3},
    {"mode": "BUS"},
    {"mode": "WALK", "walk_min": 2},
    {"mode": ""}
  ])"));
  // 1799 s reads 29 minutes, not 30: a route's total is cut down to whole minutes, unlike walking.
  // Likewise the second route's 59 s reads 0.
  EXPECT_EQ((*routes)[0].durationMin, 29);
  EXPECT_EQ((*routes)[0].distanceMeters, 8200);
  // A route's own three keys are always written, even when zero or empty.
  EXPECT_EQ(ToJSON((*routes)[1]), json::parse(R"({"duration_min": 0, "distance_meters": 0, "steps": []})"));

  auto sent = service_->Received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("path"), kRoutesPath);
  EXPECT_EQ(headerOf(sent[0], "x-goog-api-key"), "k-9");
  // The mask asks for steps only through their travelMode, staticDuration and transitDetails.
  EXPECT_EQ(headerOf(sent[0], "x-goog-fieldmask"),
            "routes.duration,routes.distanceMeters,routes.legs.steps.travelMode,routes.legs.steps.staticDuration,"
            "routes.legs.steps.transitDetails");
  EXPECT_EQ(headerOf(sent[0], "content-type"), "application/json");
  auto body = bodyOf(sent[0]).as_object();
  EXPECT_EQ(body.at("travelMode"), "TRANSIT");
  EXPECT_EQ(body.at("computeAlternativeRoutes"), true);
  EXPECT_EQ(body.at("departureTime"), "2025-06-01T09:00:00Z");
  EXPECT_DOUBLE_EQ(body.at("origin").at("location").at("latLng").at("latitude").to_number<double>(), 41.89);
  EXPECT_DOUBLE_EQ(body.at("destination").at("location").at("latLng").at("longitude").to_number<double>(), 12.50);

  // Leaving now: no departure time is sent.
  service_->Reset();
  // An object with no "routes" key decodes as no routes, while a top-level array fails below.
  answerRoutes("{}");
  auto none = TransitDirections(api_, "k-9", "", {41.89, 12.49}, {41.90, 12.50});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(bodyOf(service_->Received().at(0)).as_object().contains("departureTime"));
}

TEST_F(GoogleRoutes, HostileTransitAnswersFailTheDecodingOnly) {
  // Each body has a wrong top-level shape, is not JSON, is cut short, or has a field of the wrong
  // type somewhere along routes, legs and steps.
  const std::string_view bodies[] = {
      "[]",
      "<html>busy</html>",
      R"({"routes": {}})",
      R"({"routes": [{"duration": 12}]})",
      R"({"routes": [{"distanceMeters": "12"}]})",
      R"({"routes": [{"legs": [{"steps": [{"transitDetails": "x"}]}]}]})",
      R"({"routes": [{"legs": [{"steps": [{"transitDetails": {"stopCount": 2.5}}]}]}]})",
      R"({"routes": [{"legs": [{"steps": [{"transitDetails": {"transitLine": {"vehicle": {"type": 7}}}}]}]}]})",
      R"({"routes": [{"legs": [{"steps": [{"staticDuration": "10s"}, 3]}]}]})",
      R"({"routes": [{"legs": [{"steps": [)",
  };
  for (auto body : bodies) {
    answerRoutes(std::string(body));
    auto r = TransitDirections(api_, "k", "", {1, 2}, {3, 4});
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().Text().starts_with("transit decode: ")) << r.error().Text();
  }
  // Walking that would overflow a sum saturates instead.
  answerRoutes(R"({"routes": [{"legs": [{"steps": [
    {"staticDuration": "9223372036854775807s"}, {"staticDuration": "9223372036854775807s"}]}]}]})");
  // Each of the two walks is int64-max seconds, and they fold into one step. A positive walkMin
  // rules out a sum that wrapped negative.
  auto big = TransitDirections(api_, "k", "", {1, 2}, {3, 4});
  ASSERT_TRUE(big) << big.error().Text();
  ASSERT_EQ(big->at(0).steps.size(), 1u);
  EXPECT_GT(big->at(0).steps[0].walkMin, 0);
}

TEST_F(GoogleRoutes, TheKeyStaysWithTheConfiguredOrigin) {
  // A redirect to another origin (here: the same server under another
  // name) is followed without the key.
  service_->Answer({.method = "POST",
                    .path = std::string(kMatrixPath),
                    .status = 307,
                    .headers = {{"Location", "http://localhost:" + std::to_string(service_->Port()) + "/elsewhere"}}});
  service_->Answer({.method = "POST", .path = "/elsewhere", .body = "[]"});
  api_.rule.allowPrivate = true;
  auto r = RouteMatrixMode(api_, "secret-key", std::vector<LatLng>(2), "WALK");
  ASSERT_TRUE(r) << r.error().Text();
  auto sent = service_->Received();
  // Both hops reach the same server, so both requests appear in order. Only the first, sent to the
  // configured origin, carries the key.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(headerOf(sent[0], "x-goog-api-key"), "secret-key");
  EXPECT_EQ(headerOf(sent[1], "x-goog-api-key"), "<absent>");
}

}  // namespace
}  // namespace service
