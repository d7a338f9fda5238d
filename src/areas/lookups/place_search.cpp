/*
 * Answers the place, accommodation and nearby search endpoints with outside place services.
 * SearchPlace uses the Google text search when a key is set and falls back to the Nominatim
 * geocoder otherwise. The accommodation and nearby searches need the key and fail with 500 without
 * it. SearchNearby puts the shared NearbyCache in front of the paid nearby search, storing each
 * successful answer under a key built from rounded coordinates and the request's parameters.
 */
#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>
#include <optional>

#include "areas/common/fields.h"
#include "areas/lookups/util_handler.h"
#include "service/google_places_search.h"
#include "service/nominatim.h"

namespace areas::lookups {
namespace {

namespace json = boost::json;

constexpr std::string_view kNoKey = "Google Places API key not configured";

// Takes QueryInt's value, with fallback, and pins it to [lo, hi]: limit=50 with hi 10 gives 10,
// limit=0 with lo 1 gives 1.
int clampedInt(const http::Context& c, std::string_view key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
  return static_cast<int>(std::clamp(QueryInt(c, key, fallback), lo, hi));
}

json::array hitsJSON(const std::vector<service::PlaceHit>& hits) {
  json::array out;
  for (const auto& h : hits) out.push_back(service::HitJSON(h));
  return out;
}

// The paid searches need the key; without it the server is not set up for them.
core::Result<std::string> requireKey(const config::Config& cfg) {
  std::string key = cfg.GooglePlacesKey.Get();
  if (key.empty()) return core::HttpFail(500, std::string(kNoKey), core::Error("no Google Places API key is set"));
  return key;
}

}  // namespace

core::Result<void> UtilHandler::SearchPlace(http::Context& c) const {
  std::string q = c.Query("q");
  if (q.empty()) return core::HttpFail(400, "q is required");
  int limit = clampedInt(c, "limit", 5, 1, 10);
  bool debug = c.Query("debug") == "1";
  fetch::OutboundRule rule{.allowPrivate = cfg_.FetchAllowPrivate};

  if (std::string key = cfg_.GooglePlacesKey.Get(); !key.empty()) {
    auto google = service::GoogleTextSearch(cfg_.GooglePlacesBaseURL, key, {.text = q, .count = limit}, rule);
    // An empty result is handled like a failure and falls through to Nominatim.
    if (google && !google->empty()) return c.JSON(200, json::object{{"data", hitsJSON(*google)}});
    // Diagnostics for whoever sets up the key; members get the geocoder's hits.
    if (!google && debug) {
      // With debug=1 a failed Google search answers with only its error, and Nominatim is never
      // asked.
      return c.JSON(200, json::object{{"google_error", google.error().Text()}, {"fallback", "nominatim"}});
    }
  } else if (debug) {
    return c.JSON(200, json::object{{"google_error", "no API key configured"},
                                    {"key_length", 0},
                                    {"key_preview", ""},
                                    {"fallback", "nominatim"}});
  }
  // Reached when there is no key, when Google found nothing, or when it failed without debug.
  auto osm = service::NominatimSearch(cfg_.NominatimBaseURL, cfg_.GoogleMapsBaseURL, q, limit, rule);
  // A Nominatim failure still answers 200, with data null rather than an error status.
  return c.JSON(200, json::object{{"data", osm ? json::value(hitsJSON(*osm)) : json::value(nullptr)}});
}

core::Result<void> UtilHandler::SearchAccommodation(http::Context& c) const {
  std::string destination = c.Query("destination");
  if (destination.empty()) return core::HttpFail(400, "destination is required");
  int limit = clampedInt(c, "limit", 5, 1, 10);
  auto key = requireKey(cfg_);
  if (!key) return core::Fail(std::move(key.error()));
  // When the query omits them, the bias centre is 0,0 and the radius 12000.
  service::TextSearch search{.text = "lodging " + destination,
                             .count = limit,
                             .includedType = "lodging",
                             .biasLat = QueryFloat(c, "lat").value_or(0),
                             .biasLng = QueryFloat(c, "lng").value_or(0),
                             .radius = QueryFloat(c, "radius").value_or(12000)};
  auto hits = service::GoogleTextSearch(cfg_.GooglePlacesBaseURL, *key, search,
                                        {.allowPrivate = cfg_.FetchAllowPrivate});
  if (!hits) {
    // The error path's one log line names the search and its destination.
    std::string text = hits.error().Text();
    // The member gets the service's error text with 502, while the error passed alongside names
    // the destination.
    return core::HttpFail(502, "search failed: " + text,
                          core::Error(fmt::format("accommodation search failed (destination \"{}\")", destination)));
  }
  return c.JSON(200, json::object{{"data", hitsJSON(*hits)},
                                  {"destination", destination},
                                  {"checkin", c.Query("checkin")},
                                  {"checkout", c.Query("checkout")}});
}

core::Result<void> UtilHandler::SearchNearby(http::Context& c) const {
  std::string latText = c.Query("lat"), lngText = c.Query("lng"), type = c.Query("type");
  // Presence is checked on the raw text first, so a missing value gets its own message before any
  // parsing.
  if (latText.empty() || lngText.empty() || type.empty()) return core::HttpFail(400, "lat, lng, and type are required");
  auto lat = QueryFloat(c, "lat");
  if (!lat || std::abs(*lat) > 90) return core::HttpFail(400, "invalid lat");
  auto lng = QueryFloat(c, "lng");
  if (!lng || std::abs(*lng) > 180) return core::HttpFail(400, "invalid lng");
  int radius = clampedInt(c, "radius", 1000, 1, 5000);
  int limit = clampedInt(c, "limit", 10, 1, 20);
  auto key = requireKey(cfg_);
  if (!key) return core::Fail(std::move(key.error()));

  std::string googleType(service::NearbyTypeOf(type));
  // Coordinates rounded to three decimals, about a hundred metres, and the radius in whole
  // hundreds of metres let nearby requests share an entry: lat 48.85837 and 48.85841 both give
  // 48.858, and radius 1000 and 1099 both give 10. The mapped Google type is used, so request
  // types that map to the same type share entries too.
  std::string cacheKey = fmt::format("{:.3f}:{:.3f}:{}:{}:{}", *lat, *lng, googleType, radius / 100, limit);
  // A cache hit is answered with cached true and makes no outside call.
  if (auto hits = nearby_->Find(cacheKey, now_())) {
    return c.JSON(200, json::object{{"data", std::move(*hits)}, {"cached", true}});
  }
  auto hits = service::GoogleNearbySearch(cfg_.GooglePlacesBaseURL, *key,
                                          {.lat = *lat, .lng = *lng, .type = googleType, .radius = radius, .count = limit},
                                          {.allowPrivate = cfg_.FetchAllowPrivate});
  if (!hits) {
    std::string text = hits.error().Text();
    return core::HttpFail(502, "nearby search failed: " + text,
                          core::Error(fmt::format("Google Nearby Search failed (lat {}, lng {}, type \"{}\")", latText,
                                                  lngText, type)));
  }
  json::array data = hitsJSON(*hits);
  // Only successful answers are stored; data is copied into Store because it is still sent below.
  nearby_->Store(cacheKey, data, now_());
  return c.JSON(200, json::object{{"data", std::move(data)}});
}

}  // namespace areas::lookups
