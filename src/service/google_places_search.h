// Searching places with the Google Places API (New): text search and
// nearby search on the configured service, with the installation's key,
// and the hits as the web client saves them. The service answers for its
// key, so its address is the configured base URL (not data); a redirect it
// answers is followed under the outbound rule and never carries the key.
//
//   auto hits = service::GoogleTextSearch(cfg.GooglePlacesBaseURL, key,
//                                         {.text = "ramen", .count = 5}, rule);
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "fetch/outbound.h"
#include "service/place_hit.h"

namespace service {

// The time one search may take, answer included.
inline constexpr std::chrono::seconds kLookupTimeout{10};
// The most of an answer read; a longer one is cut and does not decode.
inline constexpr size_t kMaxAnswerBytes = 4 << 20;

struct TextSearch {
  std::string text;
  int count = 5;
  std::string includedType;  // none when empty
  // A bias toward a point, when both are non-zero; a radius of 0 or less is 15000 m.
  double biasLat = 0, biasLng = 0, radius = 0;
};

struct NearbySearch {
  double lat = 0, lng = 0;
  std::string type;  // a Google place type
  int radius = 1000;
  int count = 10;
};

// The hits in Google's order, at most `count`. Fails with the transport
// failure, "google places API returned <status>: <first 200 bytes>", or the
// decoder's error for an answer of another shape.
core::Result<std::vector<PlaceHit>> GoogleTextSearch(std::string_view baseURL, std::string_view key,
                                                     const TextSearch& search, const fetch::OutboundRule& rule,
                                                     std::chrono::milliseconds timeout = kLookupTimeout);
core::Result<std::vector<PlaceHit>> GoogleNearbySearch(std::string_view baseURL, std::string_view key,
                                                       const NearbySearch& search, const fetch::OutboundRule& rule,
                                                       std::chrono::milliseconds timeout = kLookupTimeout);

// The place category of the first Google type that has one ("lodging" is
// "hotel", "church" is "temple"); "attraction" when none has.
std::string_view CategoryOfTypes(const std::vector<std::string>& types);

// The Google type a nearby search uses for a requested category ("temple"
// is "place_of_worship"); any other text is used as it is.
std::string_view NearbyTypeOf(std::string_view category);

// Country and city from a formatted address, split at ", ": the country is
// the last piece from its first CJK ideograph on (the whole piece when it
// has none), the city the piece before it when there are three or more.
//   "100, 台灣台北市, 中正區, 100台灣" -> {"台灣", "中正區"}
struct AddressParts {
  std::string country, city;
};
AddressParts ParseAddressParts(std::string_view address);

}  // namespace service
