// The OpenStreetMap geocoder (Nominatim): searching places by text when no
// Google key is set or Google fails, and the address at a point. Its usage
// policy asks for an identifying User-Agent and at most one request a
// second; callers that loop keep to the pace.
//
//   auto hits = service::NominatimSearch(cfg.NominatimBaseURL, cfg.GoogleMapsBaseURL, "Tokyo Station", 5, rule);
//   auto at = service::NominatimReverse(cfg.NominatimBaseURL, 35.6812, 139.7671, rule);
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "fetch/outbound.h"
#include "service/google_places_search.h"
#include "service/place_hit.h"

namespace service {

// The hits of a search, at most `limit`, each with a Google Maps search link
// on `mapsBaseURL`. Fails on a transport failure or an answer that is not a
// list of results; the status is not looked at.
core::Result<std::vector<PlaceHit>> NominatimSearch(std::string_view baseURL, std::string_view mapsBaseURL,
                                                    std::string_view query, int limit, const fetch::OutboundRule& rule,
                                                    std::chrono::milliseconds timeout = kLookupTimeout);

// What lies at a point: the country, the city (else the town, else the
// county) and the whole display name; all empty when the geocoder knows no
// address there. Fails on a transport failure or an answer that is not JSON.
struct ReverseAddress {
  std::string country, city, displayName;
};
core::Result<ReverseAddress> NominatimReverse(std::string_view baseURL, double lat, double lng,
                                              const fetch::OutboundRule& rule,
                                              std::chrono::milliseconds timeout = kLookupTimeout);

// "<mapsBaseURL>/maps/search/?api=1&query=<name>&center=<lat>,<lon>&zoom=17",
// each part escaped for a query.
std::string MapsSearchLink(std::string_view mapsBaseURL, std::string_view name, std::string_view lat,
                           std::string_view lon);

}  // namespace service
