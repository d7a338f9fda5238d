// The Google Places and Nominatim clients against a scripted service on
// 127.0.0.1: what they send, how they read answers of the documented shape,
// and that answers of any other shape fail or are cut, never crash.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "service/google_places_search.h"
#include "service/nominatim.h"
#include "support/scripted_service.h"

namespace service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

const fetch::OutboundRule kLoopback{.allowPrivate = true};

TEST(PlaceLookups, AddressParts) {
  struct Case {
    std::string address, country, city;
  } cases[] = {
      {"100, 台灣台北市, 中正區, 100台灣", "台灣", "中正區"},
      {"1 Chome-9 Marunouchi, Chiyoda City, Tokyo 100-0005, Japan", "Japan", "Tokyo 100-0005"},
      {"Via del Colosseo, Rome, Italy", "Italy", "Rome"},
      {"Rome, Italy", "Italy", ""},
      {"Italy", "Italy", ""},
      {"", "", ""},
      {"日本、〒100-0005 東京都千代田区丸の内１丁目", "日本、〒100-0005 東京都千代田区丸の内１丁目", ""},
      {"a, b,  〒100  日本 ", "日本", "b"},
      {"a,b,c", "a,b,c", ""},
  };
  for (const auto& c : cases) {
    // Per these cases the address splits only on a comma followed by a space. The last part is the
    // country, with any leading postal mark, digits and spaces removed. The part before it is the
    // city only when there are at least three parts, and the city keeps its digits. Text without
    // such a separator is all country.
    auto parts = ParseAddressParts(c.address);
    EXPECT_EQ(parts.country, c.country) << c.address;
    EXPECT_EQ(parts.city, c.city) << c.address;
  }
}

TEST(PlaceLookups, Categories) {
  struct Case {
    std::vector<std::string> types;
    std::string_view category;
  } cases[] = {
      {{"point_of_interest", "establishment"}, "attraction"},
      {{"lodging", "point_of_interest"}, "hotel"},
      {{"point_of_interest", "church"}, "temple"},
      {{"synagogue"}, "temple"},
      {{"shopping_mall", "restaurant"}, "shopping"},
      {{}, "attraction"},
  };
  // Unknown types such as point_of_interest are passed over, church and synagogue both give
  // temple, and with no known type the category is attraction.
  for (const auto& c : cases) EXPECT_EQ(CategoryOfTypes(c.types), c.category);
  // NearbyTypeOf maps the app's categories back to a Google type for nearby search; a name it does
  // not know passes through unchanged.
  EXPECT_EQ(NearbyTypeOf("temple"), "place_of_worship");
  EXPECT_EQ(NearbyTypeOf("attraction"), "tourist_attraction");
  EXPECT_EQ(NearbyTypeOf("hotel"), "lodging");
  EXPECT_EQ(NearbyTypeOf("shopping"), "shopping_mall");
  EXPECT_EQ(NearbyTypeOf("cafe"), "cafe");
  EXPECT_EQ(NearbyTypeOf("anything_else"), "anything_else");
}

// The first place fills every field the field mask asks for; the second has only an id, a name, a
// type and a position, so its optional members must stay out of its JSON.
constexpr std::string_view kTwoPlaces = R"({"places": [
  {"id": "ChIJ1", "displayName": {"text": "東京駅", "languageCode": "ja"},
   "formattedAddress": "1 Chome Marunouchi, 千代田区, 100-0005日本",
   "location": {"latitude": 35.6812, "longitude": 139.7671},
   "googleMapsUri": "https://maps.google.com/?cid=1", "types": ["train_station", "point_of_interest"],
   "rating": 4.5, "userRatingCount": 12034,
   "regularOpeningHours": {"openNow": true, "weekdayDescriptions": ["Monday: Open 24 hours", "Tuesday: Open 24 hours"]},
   "internationalPhoneNumber": "+81 3-1234-5678", "websiteUri": "https://example.jp/", "priceLevel": "PRICE_LEVEL_MODERATE"},
  {"id": "ChIJ2", "displayName": {"text": "Hotel"}, "types": ["lodging"], "location": {"latitude": 35, "longitude": 139}}
]})";

TEST(PlaceLookups, GoogleTextSearchSendsAndReads) {
  testsupport::ScriptedService google;
  ASSERT_TRUE(google.Ok());
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = std::string(kTwoPlaces)});

  // The base URL ends in a slash here but not in the later calls; both must reach the same path.
  auto hits = GoogleTextSearch(google.BaseURL() + "/", "the-key",
                               {.text = "lodging Kyoto", .count = 7, .includedType = "lodging", .biasLat = 35.0,
                                .biasLng = 135.75, .radius = 0},
                               kLoopback);
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 2u);
  const auto& a = (*hits)[0];
  // Doubles serialize in Boost.JSON's exponent form: 35.6812 is "3.56812E1". The country "日本"
  // comes from the last part "100-0005日本" without its postal code, and train_station gives no
  // category of its own, so the hit is an attraction.
  EXPECT_EQ(json::serialize(HitJSON(a)),
            R"({"name":"東京駅","address":"1 Chome Marunouchi, 千代田区, 100-0005日本","country":"日本","city":"千代田区",)"
            R"("lat":3.56812E1,"lng":1.397671E2,"category":"attraction","type":"","google_maps_url":"https://maps.google.com/?cid=1",)"
            R"("rating":4.5E0,"rating_count":12034,"opening_hours":["Monday: Open 24 hours","Tuesday: Open 24 hours"],)"
            R"("phone":"+81 3-1234-5678","website":"https://example.jp/","price_level":"PRICE_LEVEL_MODERATE",)"
            R"("source":"google","google_place_id":"ChIJ1"})");
  // With no rating, count, hours, phone, website or price, those members are absent, while the
  // empty address and maps link stay.
  EXPECT_EQ(json::serialize(HitJSON((*hits)[1])),
            R"({"name":"Hotel","address":"","country":"","city":"","lat":3.5E1,"lng":1.39E2,"category":"hotel",)"
            R"("type":"","google_maps_url":"","source":"google","google_place_id":"ChIJ2"})");

  auto sent = google.Received("/v1/places:searchText");
  ASSERT_EQ(sent.size(), 1u);
  const auto& headers = sent[0].at("headers").as_object();
  // The key and the field mask go as headers; the mask lists exactly the fields the hit is read
  // from.
  EXPECT_EQ(headers.at("x-goog-api-key"), "the-key");
  EXPECT_EQ(headers.at("content-type"), "application/json");
  EXPECT_EQ(headers.at("x-goog-fieldmask"),
            "places.id,places.displayName,places.formattedAddress,places.location,places.googleMapsUri,places.types,"
            "places.rating,places.userRatingCount,places.regularOpeningHours,places.internationalPhoneNumber,"
            "places.websiteUri,places.priceLevel");
  // languageCode zh-TW is sent on every request, biased or not.
  EXPECT_EQ(json::parse(sent[0].at("body").as_string()),
            json::parse(R"({"textQuery": "lodging Kyoto", "maxResultCount": 7, "languageCode": "zh-TW",
                            "includedType": "lodging",
                            "locationBias": {"circle": {"center": {"latitude": 35.0, "longitude": 135.75}, "radius": 15000}}})"))
      << "a radius of 0 is 15000 m";

  // No bias unless both coordinates are given; no type unless asked.
  google.Reset();
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = "{}"});
  // An empty object answer has no places member and reads as zero hits.
  auto none = GoogleTextSearch(google.BaseURL(), "k", {.text = "ramen", .count = 5, .biasLat = 35.0}, kLoopback);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(json::parse(google.Received()[0].at("body").as_string()),
            json::parse(R"({"textQuery": "ramen", "maxResultCount": 5, "languageCode": "zh-TW"})"));
}

TEST(PlaceLookups, GoogleNearbySearchSends) {
  testsupport::ScriptedService google;
  ASSERT_TRUE(google.Ok());
  google.Answer({.method = "POST", .path = "/v1/places:searchNearby", .body = std::string(kTwoPlaces)});
  auto hits = GoogleNearbySearch(google.BaseURL(), "k",
                                 {.lat = 25.03, .lng = 121.56, .type = "place_of_worship", .radius = 800, .count = 1},
                                 kLoopback);
  ASSERT_TRUE(hits) << hits.error().Text();
  EXPECT_EQ(hits->size(), 1u) << "never more than asked for";
  // Nearby search sends includedTypes as a list and a locationRestriction rather than a bias, with
  // the radius passed as given.
  EXPECT_EQ(json::parse(google.Received()[0].at("body").as_string()),
            json::parse(R"({"includedTypes": ["place_of_worship"], "maxResultCount": 1,
                            "locationRestriction": {"circle": {"center": {"latitude": 25.03, "longitude": 121.56}, "radius": 800}},
                            "languageCode": "zh-TW"})"));
}

// Whatever the service answers, the client fails with a reason or returns
// hits; it never crashes and never reads more than its bound.
TEST(PlaceLookups, GoogleAnswersOfAnotherShape) {
  testsupport::ScriptedService google;
  ASSERT_TRUE(google.Ok());
  std::string manyPlaces = R"({"places": [)";
  // 50000 minimal places, to check that the client stops at the count of 5 without failing.
  for (int i = 0; i < 50000; ++i) manyPlaces += std::string(i ? "," : "") + R"({"id": "p"})";
  manyPlaces += "]}";
  struct Case {
    std::string name;
    int status;
    std::string body;
    int repeat = 1;
    std::string error;  // empty: hits
    size_t hits = 0;
  } cases[] = {
      {"an error status", 403, R"({"error": {"code": 403, "message": "API key not valid"}})", 1,
       R"(google places API returned 403: {"error": {"code": 403, "message": "API key not valid"}})"},
      {"a long error body is cut", 500, std::string(1000, 'e'), 1,
       "google places API returned 500: " + std::string(200, 'e')},
      {"not JSON", 200, "<html>busy</html>", 1, "cannot decode answer: syntax error"},
      {"truncated", 200, R"({"places": [{"id": "a")", 1, "cannot decode answer: incomplete JSON"},
      {"a list at the top", 200, "[]", 1, "cannot decode answer: the answer is not an object"},
      {"places not a list", 200, R"({"places": "x"})", 1, "cannot decode answer: places is not a list"},
      {"a place not an object", 200, R"({"places": [1]})", 1, "cannot decode answer: a place is not an object"},
      {"rating as text", 200, R"({"places": [{"rating": "high"}]})", 1, "cannot decode answer: rating is not a number"},
      {"a count with a fraction", 200, R"({"places": [{"userRatingCount": 1.5}]})", 1,
       "cannot decode answer: userRatingCount is not an integer"},
      {"a count beyond 64 bits", 200, R"({"places": [{"userRatingCount": 99999999999999999999}]})", 1,
       "cannot decode answer: userRatingCount is not an integer"},
      {"a type not text", 200, R"({"places": [{"types": [7]}]})", 1, "cannot decode answer: a type is not a text"},
      {"name not an object", 200, R"({"places": [{"displayName": "x"}]})", 1,
       "cannot decode answer: displayName is not an object"},
      {"nested too deep", 200, std::string(100, '[') + std::string(100, ']'), 1, "cannot decode answer: too deep"},
      {"nulls are absent", 200, R"({"places": [{"id": null, "rating": null, "types": null, "location": null}]})", 1,
       "", 1},
      {"unknown members are ignored", 200, R"({"places": [{"id": "a", "extra": {"deep": [1, 2]}}], "next": 1})", 1,
       "", 1},
      {"many places, only the count asked for", 200, manyPlaces, 1, "", 5},
      {"beyond the read bound", 200, R"({"places": [], "pad": ")" + std::string(5 << 20, 'x') + R"("})", 1,
       "cannot decode answer: incomplete JSON"},
  };
  // Each case reads one scripted answer. Error statuses quote the body cut to 200 characters,
  // decode errors name the first member of the wrong type, and nulls count as absent. The 20-digit
  // count exceeds the int64 maximum of about 9.2e18 and is rejected like a fraction. A body padded
  // past 5 MiB is cut at the read bound and so reads as incomplete JSON.
  for (const auto& c : cases) {
    google.Answer({.method = "POST", .path = "/v1/places:searchText", .status = c.status, .body = c.body,
                   .repeat = c.repeat});
    auto hits = GoogleTextSearch(google.BaseURL(), "k", {.text = "x", .count = 5}, kLoopback);
    if (c.error.empty()) {
      ASSERT_TRUE(hits) << c.name << ": " << hits.error().Text();
      EXPECT_EQ(hits->size(), c.hits) << c.name;
    } else {
      // Failures must carry exactly the listed text; the 100 opening brackets fail on depth before
      // any shape check.
      ASSERT_FALSE(hits) << c.name;
      EXPECT_EQ(hits.error().Text(), c.error) << c.name;
    }
  }

  // A service that does not answer in time.
  google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = "{}", .delayMs = 3000});
  // The answer is delayed 3000 ms against a 200 ms timeout, so the call fails as a request
  // failure, not as a decode error.
  auto late = GoogleTextSearch(google.BaseURL(), "k", {.text = "x"}, kLoopback, 200ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Text().starts_with("google places request failed: ")) << late.error().Text();
}

// The first hit is complete; the second has an unreadable position, a town but no city, and null
// extratags; the third has a display name that starts with a comma.
constexpr std::string_view kNominatimHits = R"([
  {"place_id": 1, "lat": "35.6812362", "lon": "139.7671248", "category": "railway", "type": "station",
   "importance": 0.61, "display_name": "東京駅, 1, 丸の内一丁目, 千代田区, 東京都, 100-0005, 日本",
   "address": {"railway": "東京駅", "city": "千代田区", "country": "日本", "country_code": "jp"},
   "extratags": {"contact:phone": "+81 50-2016-1603", "contact:website": "https://www.tokyoinfo.com/",
                 "opening_hours": "24/7", "wikidata": "Q801124"}},
  {"lat": "x", "lon": "", "display_name": "Hakone", "category": "boundary", "type": "administrative",
   "address": {"town": "箱根町", "county": "足柄下郡", "country": "日本"}, "extratags": null},
  {"lat": "1", "lon": "2", "display_name": ", leading comma", "address": {"county": "Somewhere"}}
])";

TEST(PlaceLookups, NominatimSearchSendsAndReads) {
  testsupport::ScriptedService osm;
  ASSERT_TRUE(osm.Ok());
  osm.Answer({.path = "/search", .body = std::string(kNominatimHits)});
  // The maps base ends in a slash here but not in the shape checks below; the "&" in the query
  // must reach the service encoded.
  auto hits = NominatimSearch(osm.BaseURL(), "https://maps.example/", "Tokyo Station & more", 5, kLoopback);
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 3u);
  // The name is the display name's first part. The maps link queries that name percent-encoded as
  // UTF-8 and centres on the raw lat and lon strings at zoom 17. Importance and wikidata do not
  // appear.
  EXPECT_EQ(json::serialize(HitJSON((*hits)[0])),
            R"({"name":"東京駅","address":"東京駅, 1, 丸の内一丁目, 千代田区, 東京都, 100-0005, 日本","country":"日本",)"
            R"("city":"千代田区","lat":3.56812362E1,"lng":1.397671248E2,"category":"railway","type":"station",)"
            R"("google_maps_url":"https://maps.example/maps/search/?api=1&query=%E6%9D%B1%E4%BA%AC%E9%A7%85&center=35.6812362,139.7671248&zoom=17",)"
            R"("opening_hours":["24/7"],"phone":"+81 50-2016-1603","website":"https://www.tokyoinfo.com/","source":"nominatim"})");
  EXPECT_EQ((*hits)[1].name, "Hakone");
  EXPECT_EQ((*hits)[1].city, "箱根町") << "the town when there is no city";
  EXPECT_EQ((*hits)[1].lat, 0) << "an unreadable position is 0";
  // The raw strings "x" and "" go into the center as they are, even though lat reads as 0.
  EXPECT_EQ((*hits)[1].googleMapsURL, "https://maps.example/maps/search/?api=1&query=Hakone&center=x,&zoom=17");
  EXPECT_EQ((*hits)[2].name, ", leading comma") << "a comma first keeps the whole text";
  EXPECT_EQ((*hits)[2].city, "Somewhere");

  auto sent = osm.Received("/search");
  ASSERT_EQ(sent.size(), 1u);
  // Parameters are sorted by name; "&" becomes %26 and spaces become +, and accept-language asks
  // for zh-TW, then zh, then en.
  EXPECT_EQ(sent[0].at("query"),
            "accept-language=zh-TW%2Czh%2Cen&addressdetails=1&extratags=1&format=jsonv2&limit=5&q=Tokyo+Station+%26+more");
  EXPECT_EQ(sent[0].at("headers").at("user-agent"), "Wanderkin/1.0 (travel planning app)");

  struct Case {
    std::string name, body;
    bool ok;
  } shapes[] = {
      {"an error object", R"({"error": "busy"})", false},
      {"not JSON", "<html>", false},
      {"a result not an object", "[1]", false},
      {"lat as a number", R"([{"lat": 35.1, "lon": "1"}])", false},
      {"address not an object", R"([{"address": []}])", false},
      {"an extra tag not text", R"([{"extratags": {"opening_hours": 1}}])", false},
      {"importance as text", R"([{"importance": "high"}])", false},
      {"empty", "[]", true},
  };
  // Search rejects an error object and any member of the wrong type, such as a numeric lat where
  // the fixture has text; an empty list is zero hits.
  for (const auto& c : shapes) {
    osm.Answer({.path = "/search", .body = c.body});
    auto got = NominatimSearch(osm.BaseURL(), "https://maps.example", "x", 5, kLoopback);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
  }
}

TEST(PlaceLookups, NominatimReverse) {
  testsupport::ScriptedService osm;
  ASSERT_TRUE(osm.Ok());
  osm.Answer({.path = "/reverse",
              .body = R"({"display_name": "Kyoto Tower, Kyoto, Japan",
                          "address": {"county": "Kyoto County", "town": "Shimogyo", "country": "Japan"}})"});
  auto at = NominatimReverse(osm.BaseURL(), 34.9875, 135.7593, kLoopback);
  ASSERT_TRUE(at) << at.error().Text();
  EXPECT_EQ(at->country, "Japan");
  // The town stands in when there is no city, and the county is passed over.
  EXPECT_EQ(at->city, "Shimogyo");
  EXPECT_EQ(at->displayName, "Kyoto Tower, Kyoto, Japan");
  auto sent = osm.Received("/reverse");
  ASSERT_EQ(sent.size(), 1u);
  // Coordinates are written with six decimals, so 34.9875 becomes 34.987500; the user agent
  // differs from the one search sends.
  EXPECT_EQ(sent[0].at("query"), "accept-language=zh-TW%2Czh%2Cen&addressdetails=1&format=jsonv2&lat=34.987500&lon=135.759300");
  EXPECT_EQ(sent[0].at("headers").at("user-agent"), "Wanderkin/1.0 (backfill)");

  osm.Answer({.path = "/reverse", .body = R"({"error": "Unable to geocode"})"});
  // Unlike search, reverse reads an error object as a place with nothing known, while text that is
  // not JSON still fails.
  auto nowhere = NominatimReverse(osm.BaseURL(), 0.5, -30, kLoopback);
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->country, "");
  osm.Answer({.path = "/reverse", .body = "not json"});
  EXPECT_FALSE(NominatimReverse(osm.BaseURL(), 1, 1, kLoopback));
}

}  // namespace
}  // namespace service
