/*
 * Builds Nominatim search and reverse-lookup requests and turns their JSON answers into place hits
 * and addresses. Both public calls build a query with queryOf (keys sorted, form-style escaping)
 * and fetch it through get, under the outbound rule, with a size cap and a deadline. Each reads
 * its answer with a single AnswerReader, whose Check after reading decides whether the whole
 * answer fails. Search also builds a Google Maps search link for each hit with MapsSearchLink,
 * which shares the same queryEscape.
 */
#include "service/nominatim.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "service/answer_reader.h"

namespace service {
namespace {

namespace json = boost::json;

// Sent as accept-language on both calls, so names come back in Traditional Chinese first, then
// Chinese, then English.
constexpr std::string_view kLanguages = "zh-TW,zh,en";

// A query value as forms write it: a blank is "+", the rest percent-escaped.
std::string queryEscape(std::string_view s) {
  std::string escaped = core::PercentEncode(s), out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Every "%20" the encoder produced becomes "+", and the index skips its two other bytes.
    // Example: "Tokyo Station" encoded as "Tokyo%20Station" comes out as "Tokyo+Station".
    if (escaped.compare(i, 3, "%20") == 0) {
      out.push_back('+');
      i += 2;
    } else {
      out.push_back(escaped[i]);
    }
  }
  return out;
}

// "k=v&…" from pairs sorted by key.
std::string queryOf(std::vector<std::pair<std::string_view, std::string>> params) {
  // Pairs sort by key, so the same parameters always give the same string. Search's order comes
  // out as accept-language, addressdetails, extratags, format, limit, q.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += queryEscape(k) + "=" + queryEscape(v);
  }
  return out;
}

// GETs `path` with the query and reads the answer as JSON.
core::Result<json::value> get(std::string_view baseURL, std::string_view path, const std::string& query,
                              std::string_view agent, const fetch::OutboundRule& rule,
                              std::chrono::milliseconds timeout) {
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  fetch::Request request{.url = fmt::format("{}{}?{}", base, path, query),
                         .headers = {fmt::format("User-Agent: {}", agent)},
                         .deadline = std::chrono::steady_clock::now() + timeout,
                         .configured = true};
  // The reply body is capped at kMaxAnswerBytes, and the deadline covers the whole fetch. Only a
  // transport failure or a refusal fails here; the status is not checked before parsing.
  auto reply = fetch::Fetch(std::move(request), rule, kMaxAnswerBytes);
  if (!reply) return core::Wrapped("nominatim request failed", std::move(reply.error()));
  return ParseAnswer(reply->body);
}

double coordinate(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Anything that is not a whole finite number reads as 0. Examples: "35.6812" gives 35.6812,
  // "35.6x" gives 0 because of the trailing byte, and "" gives 0 because from_chars fails.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string cityOf(AnswerReader& r, const json::object* address) {
  if (!address) return {};
  // The first non-empty of city, town, county wins. A missing address object gives an empty city.
  for (std::string_view key : {"city", "town", "county"}) {
    if (std::string v = r.Text(*address, key); !v.empty()) return v;
  }
  return {};
}

}  // namespace

core::Result<std::vector<PlaceHit>> NominatimSearch(std::string_view baseURL, std::string_view mapsBaseURL,
                                                    std::string_view query, int limit, const fetch::OutboundRule& rule,
                                                    std::chrono::milliseconds timeout) {
  std::string q = queryOf({{"q", std::string(query)},
                           {"format", "jsonv2"},
                           {"limit", std::to_string(limit)},
                           {"addressdetails", "1"},
                           {"extratags", "1"},
                           {"accept-language", std::string(kLanguages)}});
  auto doc = get(baseURL, "/search", q, "Wanderkin/1.0 (travel planning app)", rule, timeout);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_array()) return core::Fail("cannot decode answer: not a list of results");
  AnswerReader r;
  std::vector<PlaceHit> hits;
  for (const json::value& entry : doc->get_array()) {
    // This also caps an answer holding more results than asked for; a limit of 0 yields no hits.
    if (hits.size() >= static_cast<size_t>(limit)) break;
    const json::object* o = r.Object(entry, "a result");
    // A non-object entry ends the loop; whatever the reader recorded is judged by Check after the
    // loop.
    if (!o) break;
    std::string latText = r.Text(*o, "lat"), lonText = r.Text(*o, "lon");
    PlaceHit hit{.address = r.Text(*o, "display_name"), .source = "nominatim"};
    hit.name = hit.address;
    // The name is the display name up to its first comma, trimmed: "Tokyo Station, Marunouchi,
    // Tokyo" gives "Tokyo Station". With no comma, or a comma first, the whole display name is
    // kept.
    if (size_t comma = hit.name.find(','); comma != std::string::npos && comma > 0) {
      hit.name = std::string(core::TrimSpace(std::string_view(hit.name).substr(0, comma)));
    }
    // An unparseable coordinate becomes 0. The raw lat and lon text is kept for the Maps link, so
    // the link carries the server's own digits.
    hit.lat = coordinate(latText);
    hit.lng = coordinate(lonText);
    const json::object* address = r.Object(*o, "address");
    if (address) hit.country = r.Text(*address, "country");
    hit.city = cityOf(r, address);
    hit.category = r.Text(*o, "category");
    hit.type = r.Text(*o, "type");
    (void)r.Number(*o, "importance");
    if (const json::object* extra = r.Object(*o, "extratags")) {
      hit.phone = r.Text(*extra, "contact:phone");
      hit.website = r.Text(*extra, "contact:website");
      // Only a non-empty opening_hours string is added, as the single entry.
      if (std::string hours = r.Text(*extra, "opening_hours"); !hours.empty()) hit.openingHours.push_back(hours);
    }
    hit.googleMapsURL = MapsSearchLink(mapsBaseURL, hit.name, latText, lonText);
    hits.push_back(std::move(hit));
  }
  // Even after hits were gathered, a problem the reader recorded fails the whole search.
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  return hits;
}

core::Result<ReverseAddress> NominatimReverse(std::string_view baseURL, double lat, double lng,
                                              const fetch::OutboundRule& rule, std::chrono::milliseconds timeout) {
  // Coordinates are sent with six decimals: 35.6812 is sent as "35.681200".
  std::string q = queryOf({{"lat", fmt::format("{:.6f}", lat)},
                           {"lon", fmt::format("{:.6f}", lng)},
                           {"format", "jsonv2"},
                           {"addressdetails", "1"},
                           {"accept-language", std::string(kLanguages)}});
  auto doc = get(baseURL, "/reverse", q, "Wanderkin/1.0 (backfill)", rule, timeout);
  if (!doc) return std::unexpected(std::move(doc.error()));
  AnswerReader r;
  ReverseAddress out;
  // When the answer is not an object, every field stays empty and Check decides whether that
  // fails.
  if (const json::object* o = r.Object(*doc, "the answer")) {
    out.displayName = r.Text(*o, "display_name");
    const json::object* address = r.Object(*o, "address");
    if (address) out.country = r.Text(*address, "country");
    out.city = cityOf(r, address);
  }
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::string MapsSearchLink(std::string_view mapsBaseURL, std::string_view name, std::string_view lat,
                           std::string_view lon) {
  std::string_view base = mapsBaseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/maps/search/?api=1&query={}&center={},{}&zoom=17", base, queryEscape(name), queryEscape(lat),
                     queryEscape(lon));
}

}  // namespace service
