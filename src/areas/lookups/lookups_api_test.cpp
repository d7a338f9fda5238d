// The place lookups through the whole server, on both engines, with the
// outside services scripted on 127.0.0.1: a Google Places stand-in, a
// Nominatim stand-in and a web site serving map pages and redirects.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <set>
#include <thread>

#include "core/text.h"
#include "logging/testing.h"
#include "model/model.h"
#include "support/api_test.h"
#include "support/scripted_service.h"
#include "support/tripwire.h"

namespace areas::lookups {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The key SetUp installs. Cases that pass "" to Set take the no-key paths instead.
constexpr std::string_view kKey = "test-places-key";

// Two canned Places hits. The first is complete and typed lodging; the second has only a name and
// generic types, so it exercises the fallback category. The first address puts a postcode before
// the country, and the search test expects that part as the city.
constexpr std::string_view kGoogleHits = R"({"places": [
  {"id": "ChIJa", "displayName": {"text": "Kyoto Tower Hotel"}, "formattedAddress": "721-1 Higashishiokoji, Shimogyo Ward, Kyoto, 600-8216, Japan",
   "location": {"latitude": 34.9875, "longitude": 135.7593}, "types": ["lodging", "point_of_interest"], "rating": 4.1, "userRatingCount": 3120},
  {"id": "ChIJb", "displayName": {"text": "Somewhere"}, "types": ["point_of_interest", "establishment"]}
]})";

// One canned geocoder hit with lat and lon as strings; the fallback test expects them back as
// numbers.
constexpr std::string_view kNominatimHits = R"([
  {"lat": "35.6812362", "lon": "139.7671248", "category": "railway", "type": "station", "importance": 0.6,
   "display_name": "Tokyo Station, Marunouchi, Chiyoda, Tokyo, Japan",
   "address": {"city": "Chiyoda", "country": "Japan"}, "extratags": {}}
])";

// Each test runs once per database engine and talks to three scripted services on loopback, whose
// base URLs SetUp writes into the config.
class LookupsApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Stop here when the base fixture skipped or failed, so the services are never wired to a
    // fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(google.Ok() && osm.Ok() && site.Ok());
    cfg_->GooglePlacesBaseURL = google.BaseURL();
    cfg_->NominatimBaseURL = osm.BaseURL();
    cfg_->GoogleMapsBaseURL = "https://maps.example";
    cfg_->GooglePlacesKey.Set(std::string(kKey));
    cfg_->FetchAllowPrivate = true;  // the stand-ins listen on loopback
    // A user made as "sharer" passes the paid-lookup guard, which the "member" user in
    // PaidLookupsNeedThePermission fails.
    alice = MakeUser("sharer");
  }

  testsupport::ApiReply get(const std::string& target) { return Call(alice, "GET", target); }
  // Percent-encoding keeps a whole link, with its own ?, &, ! and /, inside one query parameter.
  static std::string q(std::string_view text) { return core::PercentEncode(text); }

  // The JSON body a stand-in received on `path`, each in order.
  static std::vector<json::value> bodies(const testsupport::ScriptedService& s, const std::string& path) {
    // Parses each body in arrival order; a body that is not JSON throws and fails the test.
    std::vector<json::value> out;
    for (const auto& r : s.Received(path)) out.push_back(json::parse(r.at("body").as_string()));
    return out;
  }

  testsupport::ScriptedService google, osm, site;
  testsupport::Caller alice;
};

// --- resolve-url ---

TEST_P(LookupsApi, ResolvesMapLinks) {
  const std::string base = site.BaseURL();
  // Both helpers register fixed answers on the site: pages are served as text/html, and redirects
  // are 302 with a Location header.
  auto page = [&](const std::string& path, const std::string& body, int status = 200) {
    site.Answer({.path = path, .status = status, .body = body, .headers = {{"Content-Type", "text/html"}}});
  };
  auto redirect = [&](const std::string& path, const std::string& to) {
    site.Answer({.path = path, .status = 302, .headers = {{"Location", to}}});
  };
  // The URL carries both an @ position and !3d/!4d values. The expected answer takes the !3d/!4d
  // pair, and the name from the /maps/place/ segment with + read as a space.
  page("/maps/place/Tokyo+Station/@35.1,139.1,17z/data=!3d35.6812!4d139.7671", "");
  // There are no coordinates in this URL. They come from the start-up array in the script, and the
  // name from the title without its " - Google Maps" suffix.
  page("/p/shinjuku", "<html><head><title>Shinjuku Gyoen - Google Maps</title></head>"
                      "<script>APP_INITIALIZATION_STATE=[[[35.6852,139.7100]]]</script>");
  // A title of just "Google Maps" yields no name; despite the 404 status, the answer is 200 with
  // the url alone.
  page("/p/nameless", "<title>Google Maps</title>", 404);
  // The answer reports the final URL and reads the position and name from it; the final page's
  // title "ignored" is not used.
  redirect("/short", base + "/maps/place/Kyoto+Tower/data=!3d34.9875!4d135.7593");
  page("/maps/place/Kyoto+Tower/data=!3d34.9875!4d135.7593", "<title>ignored</title>");
  // A chain of redirects r0 -> r1 -> ... -> r6, which is a page.
  for (int i = 0; i < 6; ++i) redirect(fmt::format("/r{}", i), fmt::format("/r{}", i + 1));
  // Starting at /r1 takes five redirects and succeeds; starting at /r0 takes six and is answered
  // 502 further down.
  page("/r6", "<title>End</title>");
  // 300 KiB pages: a position early in the first 200 KiB, and one past them.
  std::string filler(300 << 10, 'x');
  std::string early = filler, late = filler;
  early.replace(150 << 10, 14, "!3d10.5!4d20.5");
  late.replace(250 << 10, 14, "!3d10.5!4d20.5");
  page("/big/early", early);
  page("/big/late", late);

  struct Case {
    std::string name, link;
    json::value answer;  // the whole 200 body
  } cases[] = {
      {"3d/4d in the address beats @, and the place name", base + "/maps/place/Tokyo+Station/@35.1,139.1,17z/data=!3d35.6812!4d139.7671",
       {{"url", base + "/maps/place/Tokyo+Station/@35.1,139.1,17z/data=!3d35.6812!4d139.7671"}, {"lat", 35.6812}, {"lng", 139.7671},
        {"name", "Tokyo Station"}}},
      {"start-up data and title", base + "/p/shinjuku",
       {{"url", base + "/p/shinjuku"}, {"lat", 35.6852}, {"lng", 139.71}, {"name", "Shinjuku Gyoen"}}},
      {"Google Maps alone is no name, whatever the status", base + "/p/nameless", {{"url", base + "/p/nameless"}}},
      {"a redirect, reported at its end", base + "/short",
       {{"url", base + "/maps/place/Kyoto+Tower/data=!3d34.9875!4d135.7593"}, {"lat", 34.9875}, {"lng", 135.7593},
        {"name", "Kyoto Tower"}}},
      {"five redirects", base + "/r1", {{"url", base + "/r6"}, {"name", "End"}}},
      {"a long page is read in its first 200 KiB", base + "/big/early",
       {{"url", base + "/big/early"}, {"lat", 10.5}, {"lng", 20.5}}},
      {"and no further", base + "/big/late", {{"url", base + "/big/late"}}},
  };
  // The whole body must equal the expected object, so any extra key also fails the case.
  for (const auto& c : cases) {
    auto r = get("/api/resolve-url?url=" + q(c.link));
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(r.json, c.answer) << c.name;
  }

  // /r0 needs one hop more than /r1, which puts it past the redirect limit.
  auto six = get("/api/resolve-url?url=" + q(base + "/r0"));
  EXPECT_EQ(six.status, 502);
  EXPECT_EQ(six.json.at("error"), "failed to resolve URL");
  // A missing url parameter is the caller's mistake, so it is answered 400, not 502.
  auto missing = get("/api/resolve-url");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json.at("error"), "url is required");
}

TEST_P(LookupsApi, ResolveTransportFailures) {
  // The Tripwire is destroyed at the end of the inner block, so its port is expected to refuse the
  // connection and the fetch fails at the transport level.
  int closedPort = 0;
  {
    testsupport::Tripwire gone;
    closedPort = gone.Port();
  }
  auto r = get("/api/resolve-url?url=" + q(fmt::format("http://127.0.0.1:{}/x", closedPort)));
  EXPECT_EQ(r.status, 502);
  // A transport failure gives exactly this error and the HTTP_502 code, with no detail about the
  // cause.
  EXPECT_EQ(r.json, (json::value{{"error", "failed to resolve URL"}, {"code", "HTTP_502"}}));
}

// With the rule in force, a link into a network is refused before any
// connection: the member's input is answered 400, not a failed service.
TEST_P(LookupsApi, RefusesLinksIntoNetworks) {
  // The fixture allows private addresses for its loopback services; this test turns the rule back
  // on.
  cfg_->FetchAllowPrivate = false;
  // The wire counts connections. Every case aims either at its port or at an address that must be
  // refused by its address alone.
  testsupport::Tripwire wire;
  const int port = wire.Port();
  const std::string inside = "this link points to an address inside a network and cannot be fetched";
  const std::string scheme = "only http and https links can be resolved";
  // Loopback is written in many spellings (upper case, a trailing dot, a subdomain, short, hex,
  // decimal and octal numbers, IPv6 and IPv4-mapped forms, the unspecified address, userinfo
  // before the host), followed by link-local and private ranges. Other schemes, and a link with no
  // scheme, get the scheme message.
  struct Case {
    std::string link, error;
  } cases[] = {
      {fmt::format("http://127.0.0.1:{}/", port), inside},
      {fmt::format("http://localhost:{}/", port), inside},
      {fmt::format("http://LOCALHOST.:{}/", port), inside},
      {fmt::format("http://maps.localhost:{}/", port), inside},
      {fmt::format("http://127.1:{}/", port), inside},
      {fmt::format("http://0x7f000001:{}/", port), inside},
      {fmt::format("http://2130706433:{}/", port), inside},
      {fmt::format("http://0177.0.0.1:{}/", port), inside},
      {fmt::format("http://[::1]:{}/", port), inside},
      {fmt::format("http://[::ffff:127.0.0.1]:{}/", port), inside},
      {fmt::format("http://0.0.0.0:{}/", port), inside},
      {fmt::format("https://user:pw@127.0.0.1:{}/", port), inside},
      {"http://169.254.169.254/latest/meta-data/", inside},
      {"http://[fd00:ec2::254]/latest/meta-data/", inside},
      {"http://10.0.0.1/", inside},
      {"http://192.168.1.1/admin", inside},
      {"file:///etc/passwd", scheme},
      {"ftp://example.com/file", scheme},
      {"gopher://example.com/", scheme},
      {"javascript:alert(1)", scheme},
      {"maps.app.goo.gl/abc", scheme},
  };
  for (const auto& c : cases) {
    auto r = get("/api/resolve-url?url=" + q(c.link));
    EXPECT_EQ(r.status, 400) << c.link << ": " << r.body;
    EXPECT_EQ(r.json.at("error"), json::value(c.error)) << c.link;
  }
  // No connection at all shows that each refusal came before any fetch was started.
  EXPECT_EQ(wire.Connections(), 0);
}

// --- search-place ---

TEST_P(LookupsApi, SearchPlaceAsksGoogleFirst) {
  // Only Google is scripted here; the geocoder must stay untouched.
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = std::string(kGoogleHits)});
  // limit=50 is capped, so the request to Google asks for 10 results.
  auto r = get("/api/search-place?q=" + q("kyoto tower") + "&limit=50");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto& data = r.json.at("data").as_array();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].at("category"), "hotel") << "lodging comes first in its types";
  EXPECT_EQ(data[0].at("country"), "Japan");
  // The part of the address before the country, here the postcode, is reported as the city.
  EXPECT_EQ(data[0].at("city"), "600-8216");
  EXPECT_EQ(data[0].at("rating_count"), 3120);
  EXPECT_EQ(data[0].at("source"), "google");
  EXPECT_EQ(data[1].at("category"), "attraction") << "no type of ours";
  auto sent = bodies(google, "/v1/places:searchText");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("maxResultCount"), 10) << "limit=50 asks for 10";
  EXPECT_EQ(sent[0].at("textQuery"), "kyoto tower");
  EXPECT_TRUE(osm.Received().empty());
}

TEST_P(LookupsApi, SearchPlaceFallsBackToNominatim) {
  osm.Answer({.path = "/search", .body = std::string(kNominatimHits)});
  // The one canned geocoder hit as the API reshapes it, with a Maps search link built on the
  // configured Maps base URL.
  const json::value nominatimData = json::array{{{"name", "Tokyo Station"},
                                                 {"address", "Tokyo Station, Marunouchi, Chiyoda, Tokyo, Japan"},
                                                 {"country", "Japan"},
                                                 {"city", "Chiyoda"},
                                                 {"lat", 35.6812362},
                                                 {"lng", 139.7671248},
                                                 {"category", "railway"},
                                                 {"type", "station"},
                                                 {"google_maps_url",
                                                  "https://maps.example/maps/search/?api=1&query=Tokyo+Station"
                                                  "&center=35.6812362,139.7671248&zoom=17"},
                                                 {"source", "nominatim"}}};
  // Diagnostics for a missing key report the key's length and an empty preview.
  const json::value noKey{{"google_error", "no API key configured"},
                          {"key_length", 0},
                          {"key_preview", ""},
                          {"fallback", "nominatim"}};
  std::string g500 = R"({"error": {"code": 500, "message": "Internal error encountered."}})";
  // Each case gives the key, the request, Google's status and body, the exact expected reply, and
  // how many calls each service should receive.
  struct Case {
    std::string name, key, target;
    int googleStatus;
    std::string googleBody;
    json::value answer;
    int googleCalls, osmCalls;
  } cases[] = {
      {"no key", "", "/api/search-place?q=Tokyo%20Station", 200, "", {{"data", nominatimData}}, 0, 1},
      {"no key, diagnostics", "", "/api/search-place?q=Tokyo%20Station&debug=1", 200, "", noKey, 0, 0},
      {"google fails", std::string(kKey), "/api/search-place?q=Tokyo%20Station", 500, g500, {{"data", nominatimData}}, 1, 1},
      {"google fails, diagnostics", std::string(kKey), "/api/search-place?q=Tokyo%20Station&debug=1", 500, g500,
       {{"google_error", "google places API returned 500: " + g500}, {"fallback", "nominatim"}}, 1, 0},
      {"google finds nothing, diagnostics", std::string(kKey), "/api/search-place?q=Tokyo%20Station&debug=1", 200,
       R"({})", {{"data", nominatimData}}, 1, 1},
      {"google answers garbage", std::string(kKey), "/api/search-place?q=Tokyo%20Station", 200, "<html>",
       {{"data", nominatimData}}, 1, 1},
  };
  // With debug=1, only a missing key or an error from Google replaces the results with diagnostics
  // and skips the geocoder. A Google answer with no places falls through to the geocoder as usual.
  for (const auto& c : cases) {
    // Resetting both services keeps the call counts per case, and each case sets its own key.
    google.Reset();
    osm.Reset();
    osm.Answer({.path = "/search", .body = std::string(kNominatimHits)});
    google.Answer({.method = "POST", .path = "/v1/places:searchText", .status = c.googleStatus, .body = c.googleBody});
    cfg_->GooglePlacesKey.Set(c.key);
    auto r = get(c.target);
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(r.json, c.answer) << c.name;
    EXPECT_EQ(google.Received().size(), size_t(c.googleCalls)) << c.name;
    EXPECT_EQ(osm.Received().size(), size_t(c.osmCalls)) << c.name;
  }

  cfg_->GooglePlacesKey.Set("");
  // A failing geocoder still answers 200, with data null rather than an empty array.
  osm.Answer({.path = "/search", .status = 503, .body = "<html>overloaded</html>"});
  auto failed = get("/api/search-place?q=x");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.json, (json::value{{"data", nullptr}})) << "no hits when the geocoder fails";
  auto missing = get("/api/search-place");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json.at("error"), "q is required");
}

// --- search-accommodation ---

TEST_P(LookupsApi, SearchAccommodation) {
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = std::string(kGoogleHits)});
  // The check-out value is echoed untouched. limit=3 is sent as 3, and giving both lat and lng
  // adds a location bias.
  auto r = get("/api/search-accommodation?destination=Kyoto&checkin=2026-04-01&checkout=not-a-date&lat=35.0&lng=135.75&limit=3");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("data").as_array().size(), 2u);
  EXPECT_EQ(r.json.at("destination"), "Kyoto");
  EXPECT_EQ(r.json.at("checkin"), "2026-04-01");
  EXPECT_EQ(r.json.at("checkout"), "not-a-date") << "echoed, never read";
  // Only lat is given here, so no bias is sent, and the result count falls back to 5.
  auto unbiased = get("/api/search-accommodation?destination=Kyoto&lat=35.0&radius=500");
  EXPECT_EQ(unbiased.status, 200);
  auto sent = bodies(google, "/v1/places:searchText");
  ASSERT_EQ(sent.size(), 2u);
  // The query gets a "lodging " prefix, and the bias radius is 12000 even though the request named
  // none.
  EXPECT_EQ(sent[0], json::parse(R"({"textQuery": "lodging Kyoto", "maxResultCount": 3, "languageCode": "zh-TW",
                                     "includedType": "lodging",
                                     "locationBias": {"circle": {"center": {"latitude": 35.0, "longitude": 135.75}, "radius": 12000}}})"));
  EXPECT_FALSE(sent[1].as_object().contains("locationBias")) << "no bias without both coordinates";
  EXPECT_EQ(sent[1].at("maxResultCount"), 5);

  // From here on Google refuses with 403, which the endpoint reports as 502 with Google's status
  // and body in the message.
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .status = 403, .body = "denied"});
  logging::ScopedCapture log;
  auto failed = get("/api/search-accommodation?destination=Kyoto");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json.at("error"), "search failed: google places API returned 403: denied");
  // One line says what failed, for which destination, and why.
  auto lines = logging::WithMsg(log, "request error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("error"),
            "search failed: google places API returned 403: denied: accommodation search failed (destination \"Kyoto\")");

  EXPECT_EQ(get("/api/search-accommodation").json.at("error"), "destination is required");
  cfg_->GooglePlacesKey.Set("");
  // Without a key this search fails with 500 instead of falling back, unlike search-place.
  auto noKey = get("/api/search-accommodation?destination=Kyoto");
  EXPECT_EQ(noKey.status, 500);
  EXPECT_EQ(noKey.json.at("error"), "Google Places API key not configured");
}

// --- search-nearby ---

TEST_P(LookupsApi, SearchNearbyValidates) {
  // Each case is one way lat, lng or type can be missing, empty, non-numeric, NaN, out of range or
  // overflowing. Each gets 400, and Google is never called.
  struct Case {
    std::string query, error;
  } cases[] = {
      {"lng=139.7&type=cafe", "lat, lng, and type are required"},
      {"lat=35.6&lng=139.7", "lat, lng, and type are required"},
      {"lat=&lng=139.7&type=cafe", "lat, lng, and type are required"},
      {"lat=north&lng=139.7&type=cafe", "invalid lat"},
      {"lat=NaN&lng=139.7&type=cafe", "invalid lat"},
      {"lat=91&lng=139.7&type=cafe", "invalid lat"},
      {"lat=35.6&lng=1e999&type=cafe", "invalid lng"},
      {"lat=35.6&lng=east&type=cafe", "invalid lng"},
  };
  for (const auto& c : cases) {
    auto r = get("/api/search-nearby?" + c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.json.at("error"), json::value(c.error)) << c.query;
  }
  EXPECT_TRUE(google.Received().empty());
  // The key is checked only for a query that passes validation; this one is answered 500.
  cfg_->GooglePlacesKey.Set("");
  auto noKey = get("/api/search-nearby?lat=35.6&lng=139.7&type=cafe");
  EXPECT_EQ(noKey.status, 500);
  EXPECT_EQ(noKey.json.at("error"), "Google Places API key not configured");
}

TEST_P(LookupsApi, SearchNearbyIsCachedForHalfAnHour) {
  google.Answer({.method = "POST", .path = "/v1/places:searchNearby", .body = std::string(kGoogleHits)});
  // type=temple is sent as place_of_worship, limit=50 becomes 20, and radius=99999 becomes 5000.
  const std::string target = "/api/search-nearby?lat=35.01234&lng=135.75&type=temple&radius=99999&limit=50";
  auto first = get(target);
  ASSERT_EQ(first.status, 200) << first.body;
  // A fresh answer has no cached key at all.
  EXPECT_FALSE(first.json.as_object().contains("cached"));
  auto sent = bodies(google, "/v1/places:searchNearby");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"includedTypes": ["place_of_worship"], "maxResultCount": 20,
                                     "locationRestriction": {"circle": {"center": {"latitude": 35.01234, "longitude": 135.75}, "radius": 5000}},
                                     "languageCode": "zh-TW"})"));

  // The same rounded position, type, radius band and limit.
  auto again = get("/api/search-nearby?lat=35.0121&lng=135.7501&type=temple&radius=5099&limit=20");
  // The second request differs from the first: its coordinates agree only to three decimals,
  // radius 5099 sits beside the capped 5000, and limit 20 beside the capped 50. It is still served
  // from the cache with identical data.
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json.at("cached"), true);
  EXPECT_EQ(again.json.at("data"), first.json.at("data"));
  EXPECT_EQ(google.Received().size(), 1u) << "the second answer spent nothing";

  // Another band, another limit, another type: searched again.
  EXPECT_FALSE(get("/api/search-nearby?lat=35.0121&lng=135.75&type=temple&radius=4900&limit=20").json.as_object().contains("cached"));
  // Radius 4900 falls outside the band of 5000, so Google was asked a second time.
  EXPECT_EQ(google.Received().size(), 2u);

  // MoveClock advances the server's clock. At 29 minutes the first entry still serves; at 31 it
  // has expired and Google is asked again.
  MoveClock(29min);
  EXPECT_EQ(get(target).json.at("cached"), true);
  MoveClock(2min);
  auto stale = get(target);
  EXPECT_EQ(stale.status, 200);
  EXPECT_FALSE(stale.json.as_object().contains("cached")) << "30 minutes on, Google is asked again";
  EXPECT_EQ(google.Received().size(), 3u);
}

TEST_P(LookupsApi, SearchNearbyFailuresAreNotCached) {
  // Google refuses with 429. The answer is 502, and nothing is stored in the cache.
  google.Answer({.method = "POST", .path = "/v1/places:searchNearby", .status = 429, .body = "quota"});
  const std::string target = "/api/search-nearby?lat=25.03&lng=121.56&type=cafe";
  logging::ScopedCapture log;
  auto failed = get(target);
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json.at("error"), "nearby search failed: google places API returned 429: quota");
  auto lines = logging::WithMsg(log, "request error");
  ASSERT_EQ(lines.size(), 1u);
  // The logged error appends the position and type to the message the client saw.
  EXPECT_EQ(lines[0].at("error"),
            "nearby search failed: google places API returned 429: quota: "
            "Google Nearby Search failed (lat 25.03, lng 121.56, type \"cafe\")");
  // The same target now reaches Google again, and an empty place list answers data as an empty
  // array.
  google.Answer({.method = "POST", .path = "/v1/places:searchNearby", .body = R"({"places": []})"});
  auto ok = get(target);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json, (json::value{{"data", json::array{}}}));
  EXPECT_EQ(google.Received().size(), 2u);
  // These are the request's defaults: cafe passes through unmapped, with 10 results and a 1000
  // metre radius.
  auto sent = bodies(google, "/v1/places:searchNearby");
  EXPECT_EQ(sent[1].at("includedTypes"), (json::array{"cafe"})) << "a category without its own type goes as it is";
  EXPECT_EQ(sent[1].at("maxResultCount"), 10);
  EXPECT_EQ(sent[1].at("locationRestriction").at("circle").at("radius"), 1000);
}

// --- the paid guard ---

TEST_P(LookupsApi, PaidLookupsNeedThePermission) {
  // A user made as "member" lacks the paid permission.
  auto member = MakeUser("member");
  for (std::string target : {"/api/search-place?q=x", "/api/search-accommodation?destination=x",
                             "/api/search-nearby?lat=1.5&lng=1.5&type=cafe"}) {
    auto r = Call(member, "GET", target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.json.at("code"), "PAID_API_FORBIDDEN") << target;
  }
  // The backfill endpoint sits behind the same guard.
  EXPECT_EQ(Call(member, "POST", "/api/backfill-places").json.at("code"), "PAID_API_FORBIDDEN");
  EXPECT_TRUE(google.Received().empty());
  EXPECT_TRUE(osm.Received().empty());
  // The link resolver spends nothing and is open to every member.
  site.Answer({.path = "/free", .body = "<title>Free</title>"});
  EXPECT_EQ(Call(member, "GET", "/api/resolve-url?url=" + q(site.BaseURL() + "/free")).json.at("name"), "Free");

  // Setting allow_paid_api directly in the users table is enough for the same user to pass.
  ASSERT_TRUE(db_.Exec("UPDATE users SET allow_paid_api = ? WHERE id = ?", true, member.id));
  osm.Answer({.path = "/search", .body = "[]"});
  // With no key, search-place goes to the geocoder, which returns an empty list.
  cfg_->GooglePlacesKey.Set("");
  EXPECT_EQ(Call(member, "GET", "/api/search-place?q=x").status, 200) << "a member given the permission";
}

// --- backfill-places ---

class BackfillApi : public LookupsApi {
 protected:
  // Creates a place named "P" in the group with the given position, country and address, and
  // returns its id. When deleted is set, the place is soft-deleted by copying created_at into
  // deleted_at.
  std::string place(const std::string& group, double lat, double lng, std::string country = "",
                    std::string address = "", bool deleted = false) {
    model::Place p;
    p.GroupID = group;
    p.Name = "P";
    p.Lat = lat;
    p.Lng = lng;
    p.Country = std::move(country);
    p.Address = std::move(address);
    auto r = model::Create(db_, p);
    EXPECT_TRUE(r) << r.error().Text();
    if (deleted) {
      EXPECT_TRUE(db_.Exec("UPDATE places SET deleted_at = created_at WHERE id = ?", p.ID));
    }
    return p.ID;
  }
  // Reads the row by id. On failure it records the error and returns a default Place, so the field
  // checks that follow fail.
  model::Place load(const std::string& id) {
    auto p = model::First<model::Place>(db_, "id = ?", {id});
    EXPECT_TRUE(p) << p.error().Text();
    return p.value_or(model::Place{});
  }
  // The reverse answer gives a town but no city; the fill test expects the town as City.
  void answerReverse() {
    osm.Answer({.path = "/reverse",
                .body = R"({"display_name": "Kyoto Tower, Shimogyo, Kyoto, Japan",
                            "address": {"town": "Shimogyo", "country": "Japan"}})"});
  }
};

TEST_P(BackfillApi, FillsTheCallersPlacesOnly) {
  auto bob = MakeUser("sharer");
  std::string ours = MakeGroup(alice), theirs = MakeGroup(bob);
  // Of the six places, only bare and addressed are expected to be geocoded. located already has a
  // country, unpositioned has lng 0, deleted is soft-deleted, and others belongs to another user's
  // group.
  std::string bare = place(ours, 34.9875, 135.7593);
  std::string addressed = place(ours, -33.86, 151.21, "", "12 Our Street");
  std::string located = place(ours, 1.5, 1.5, "Italy", "Via Roma");
  std::string unpositioned = place(ours, 10.5, 0);
  std::string deleted = place(ours, 2.5, 2.5, "", "", true);
  std::string others = place(theirs, 3.5, 3.5);
  auto before = load(addressed);
  answerReverse();

  auto started = std::chrono::steady_clock::now();
  auto r = Call(alice, "POST", "/api/backfill-places");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (json::value{{"message", "backfill complete"}, {"count", 2}}));
  // Two requests with the pace between them take at least 1100 ms.
  EXPECT_GE(took, 1100ms) << "two requests to the geocoder, paced";

  auto sent = osm.Received("/reverse");
  ASSERT_EQ(sent.size(), 2u);
  // A set is used because the test does not depend on the order in which places are visited.
  std::set<std::string> queries{std::string(sent[0].at("query").as_string()), std::string(sent[1].at("query").as_string())};
  // Positions go to the geocoder with six decimals.
  EXPECT_EQ(queries, (std::set<std::string>{
                         "accept-language=zh-TW%2Czh%2Cen&addressdetails=1&format=jsonv2&lat=34.987500&lon=135.759300",
                         "accept-language=zh-TW%2Czh%2Cen&addressdetails=1&format=jsonv2&lat=-33.860000&lon=151.210000"}));
  EXPECT_EQ(sent[0].at("headers").at("user-agent"), "Wanderkin/1.0 (backfill)");

  auto filled = load(bare);
  EXPECT_EQ(filled.Country, "Japan");
  EXPECT_EQ(filled.City, "Shimogyo");
  EXPECT_EQ(filled.Address, "Kyoto Tower, Shimogyo, Kyoto, Japan");
  auto kept = load(addressed);
  // addressed gains its country but keeps its address, and its UpdatedAt is unchanged.
  EXPECT_EQ(kept.Country, "Japan");
  EXPECT_EQ(kept.Address, "12 Our Street") << "a member's address stays";
  EXPECT_EQ(kept.UpdatedAt, before.UpdatedAt);
  EXPECT_EQ(load(located).Country, "Italy");
  EXPECT_EQ(load(unpositioned).Country, "");
  EXPECT_EQ(load(others).Country, "") << "another group's place is not the caller's to fill";

  // A second run finds nothing left to fill and sends no request.
  osm.Reset();
  auto nothing = Call(alice, "POST", "/api/backfill-places");
  EXPECT_EQ(nothing.json, (json::value{{"message", "no places to backfill"}, {"count", 0}}));
  EXPECT_TRUE(osm.Received().empty());
}

TEST_P(BackfillApi, SkipsWhatCannotBeFound) {
  std::string group = MakeGroup(alice);
  std::string a = place(group, 1.5, 1.5);  // one place: no pause between cases
  struct Case {
    std::string name;
    int status;
    std::string body;
  } cases[] = {
      {"no address there", 200, R"({"error": "Unable to geocode"})"},
      {"not JSON", 200, "<html>slow down</html>"},
      {"an error status", 429, R"({"error": "rate limited"})"},
      {"a wrong type", 200, R"({"address": {"country": 7}})"},
      {"truncated", 200, R"({"address": {"country": "Ja)"},
  };
  // Each run sends one request and skips the place. With one place there is no pause, and the
  // place stays unfilled after all five runs.
  for (const auto& c : cases) {
    osm.Answer({.path = "/reverse", .status = c.status, .body = c.body});
    auto r = Call(alice, "POST", "/api/backfill-places");
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.json.at("count"), 0) << c.name;
  }
  EXPECT_EQ(load(a).Country, "");
  EXPECT_EQ(osm.Received("/reverse").size(), std::size(cases));
}

TEST_P(BackfillApi, OneRunAtATime) {
  std::string group = MakeGroup(alice);
  place(group, 1.5, 1.5);
  place(group, 2.5, 2.5);
  answerReverse();
  // Two places make the first run pause about 1.1 s after its first request; the second call must
  // land inside that window.
  auto first = std::async(std::launch::async, [&] { return Call(alice, "POST", "/api/backfill-places"); });
  // The first run holds for the pause between its two places.
  while (osm.Received("/reverse").empty()) std::this_thread::sleep_for(20ms);
  // The flag is still set, so the second run is refused with 409 before doing any work.
  auto second = Call(alice, "POST", "/api/backfill-places");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.json.at("error"), "a backfill is already running");
  auto done = first.get();
  EXPECT_EQ(done.json.at("count"), 2);
  // The guard clears the flag when the first run returns, so the third call gets through and finds
  // the places already filled.
  EXPECT_EQ(Call(alice, "POST", "/api/backfill-places").json.at("message"), "no places to backfill")
      << "free again once the run is over";
}

// Both suites run once per database engine, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, LookupsApi, database::testdb::kBothEngines, database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, BackfillApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::lookups
