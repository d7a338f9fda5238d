/*
 * Builds a Places API request body, posts it with the key as a credential and a field mask, and
 * decodes the answer's places into PlaceHit values. GoogleTextSearch and GoogleNearbySearch only
 * shape the body. search sends it, turns any status other than 200 into a failure, and hands the
 * parsed document to readHits. readHits reads every field through one AnswerReader and fails the
 * whole search on any mistyped field. Category, country and city are then derived locally from the
 * types and the formatted address.
 */
#include "service/google_places_search.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstdint>

#include "core/text.h"
#include "service/answer_reader.h"

namespace service {
namespace {

namespace json = boost::json;

// Only the fields named here come back, so a PlaceHit field read from a new answer member needs
// that member added to this mask.
constexpr std::string_view kFieldMask =
    "places.id,places.displayName,places.formattedAddress,places.location,places.googleMapsUri,places.types,"
    "places.rating,places.userRatingCount,places.regularOpeningHours,places.internationalPhoneNumber,"
    "places.websiteUri,places.priceLevel";
constexpr std::string_view kLanguage = "zh-TW";
constexpr size_t kErrorBodyBytes = 200;

struct TypeCategory {
  std::string_view type, category;
};
// Google's place types that name one of our categories.
constexpr TypeCategory kCategoryOfType[] = {
    {"restaurant", "restaurant"}, {"cafe", "cafe"},        {"bar", "bar"},
    {"hindu_temple", "temple"},   {"church", "temple"},    {"mosque", "temple"},
    {"synagogue", "temple"},      {"museum", "museum"},    {"park", "park"},
    {"lodging", "hotel"},         {"shopping_mall", "shopping"}, {"tourist_attraction", "attraction"},
    {"market", "market"},
};
// Our categories whose Google type for a nearby search has another name.
constexpr TypeCategory kNearbyTypeOf[] = {
    {"tourist_attraction", "attraction"},
    {"place_of_worship", "temple"},
    {"lodging", "hotel"},
    {"shopping_mall", "shopping"},
};

// The code point at s[i] and its length; an invalid byte reads as U+FFFD.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i) {
  size_t len = core::Utf8Length(s, i);
  // When core::Utf8Length gives 0, the byte reads as U+FFFD and the scan moves on by one byte, so
  // a loop over a bad string still advances and ends.
  if (len == 0) return {U'\uFFFD', 1};
  auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return {b(0), 1};
    // Each branch drops the length-marker bits of the lead byte and the top two bits of every
    // following byte. For example, bytes E5 8F B0 give 0x5000 | 0x3C0 | 0x30 = 0x53F0.
    case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    default: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
  }
}

// Every entry of the answer's "places" as a hit, at most `count`.
core::Result<std::vector<PlaceHit>> readHits(const json::value& doc, int count) {
  AnswerReader r;
  const json::object* top = r.Object(doc, "the answer");
  const json::array* places = top ? r.Array(*top, "places") : nullptr;
  std::vector<PlaceHit> hits;
  if (places) {
    for (const json::value& entry : *places) {
      // The cap is checked before each entry, so with count 5 the sixth place onward is never read
      // or type-checked.
      if (hits.size() >= static_cast<size_t>(count)) break;
      const json::object* p = r.Object(entry, "a place");
      // An entry that is not an object has already set the reader's error, so reading stops and
      // the Check below fails the search.
      if (!p) break;
      PlaceHit hit{.source = "google"};
      hit.googlePlaceID = r.Text(*p, "id");
      if (const auto* name = r.Object(*p, "displayName")) hit.name = r.Text(*name, "text");
      hit.address = r.Text(*p, "formattedAddress");
      if (const auto* at = r.Object(*p, "location")) {
        hit.lat = r.Number(*at, "latitude");
        hit.lng = r.Number(*at, "longitude");
      }
      hit.googleMapsURL = r.Text(*p, "googleMapsUri");
      std::vector<std::string> types;
      if (const auto* list = r.Array(*p, "types")) {
        for (const auto& t : *list) types.push_back(r.Text(t, "a type"));
      }
      // Types are gathered first because the category comes from the first type, in Google's
      // order, that the table knows.
      hit.category = std::string(CategoryOfTypes(types));
      hit.rating = r.Number(*p, "rating");
      hit.ratingCount = r.Integer(*p, "userRatingCount");
      if (const auto* hours = r.Object(*p, "regularOpeningHours")) {
        if (const auto* days = r.Array(*hours, "weekdayDescriptions")) {
          for (const auto& d : *days) hit.openingHours.push_back(r.Text(d, "an opening time"));
        }
      }
      hit.phone = r.Text(*p, "internationalPhoneNumber");
      hit.website = r.Text(*p, "websiteUri");
      hit.priceLevel = r.Text(*p, "priceLevel");
      auto parts = ParseAddressParts(hit.address);
      hit.country = std::move(parts.country);
      hit.city = std::move(parts.city);
      hits.push_back(std::move(hit));
    }
  }
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  return hits;
}

core::Result<std::vector<PlaceHit>> search(std::string_view baseURL, std::string_view method, std::string_view key,
                                           const json::object& body, int count, const fetch::OutboundRule& rule,
                                           std::chrono::milliseconds timeout) {
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  fetch::Request post{.url = fmt::format("{}/v1/places:{}", base, method),
                      .method = "POST",
                      .body = json::serialize(body),
                      .headers = {"Content-Type: application/json", fmt::format("X-Goog-FieldMask: {}", kFieldMask)},
                      .credentials = {fmt::format("X-Goog-Api-Key: {}", key)},
                      .deadline = std::chrono::steady_clock::now() + timeout,
                      .configured = true};
  auto reply = fetch::Fetch(std::move(post), rule, kMaxAnswerBytes);
  if (!reply) return core::Wrapped("google places request failed", std::move(reply.error()));
  if (reply->status != 200) {
    return core::Fail(fmt::format("google places API returned {}: {}", reply->status,
                                  std::string_view(reply->body).substr(0, kErrorBodyBytes)));
  }
  auto doc = ParseAnswer(reply->body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return readHits(*doc, count);
}

// A whole number of metres goes as an integer, as people write it.
json::value metres(double radius) {
  // The 1e15 bound keeps the cast within int64_t. So 1500.0 is sent as 1500, while 1500.5 stays a
  // double.
  if (radius == std::trunc(radius) && std::abs(radius) < 1e15) return json::value(static_cast<std::int64_t>(radius));
  return json::value(radius);
}

json::object circle(double lat, double lng, double radius) {
  return {{"circle", {{"center", {{"latitude", lat}, {"longitude", lng}}}, {"radius", metres(radius)}}}};
}

}  // namespace

core::Result<std::vector<PlaceHit>> GoogleTextSearch(std::string_view baseURL, std::string_view key,
                                                     const TextSearch& s, const fetch::OutboundRule& rule,
                                                     std::chrono::milliseconds timeout) {
  json::object body{{"textQuery", s.text}, {"maxResultCount", s.count}, {"languageCode", kLanguage}};
  if (!s.includedType.empty()) body["includedType"] = s.includedType;
  // With both coordinates set and a radius of 0, the bias is a 15000 m circle around the point.
  if (s.biasLat != 0 && s.biasLng != 0) body["locationBias"] = circle(s.biasLat, s.biasLng, s.radius > 0 ? s.radius : 15000);
  return search(baseURL, "searchText", key, body, s.count, rule, timeout);
}

core::Result<std::vector<PlaceHit>> GoogleNearbySearch(std::string_view baseURL, std::string_view key,
                                                       const NearbySearch& s, const fetch::OutboundRule& rule,
                                                       std::chrono::milliseconds timeout) {
  json::object body{{"includedTypes", json::array{json::value(s.type)}},
                    {"maxResultCount", s.count},
                    {"locationRestriction", circle(s.lat, s.lng, s.radius)},
                    {"languageCode", kLanguage}};
  return search(baseURL, "searchNearby", key, body, s.count, rule, timeout);
}

std::string_view CategoryOfTypes(const std::vector<std::string>& types) {
  for (const auto& t : types) {
    for (const auto& row : kCategoryOfType) {
      // The outer loop follows the answer's types, so ["lodging", "restaurant"] gives "hotel" even
      // though restaurant comes first in the table.
      if (row.type == t) return row.category;
    }
  }
  return "attraction";
}

std::string_view NearbyTypeOf(std::string_view category) {
  for (const auto& row : kNearbyTypeOf) {
    if (row.category == category) return row.type;
  }
  // A category without a row, such as "museum", is sent as the type itself.
  return category;
}

AddressParts ParseAddressParts(std::string_view address) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0;;) {
    size_t sep = address.find(", ", at);
    // The last piece runs to the end of the text. An address without ", " is a single piece, so
    // pieces is never empty and back() below has an element.
    pieces.push_back(address.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + 2;
  }
  AddressParts out;
  std::string_view country = core::TrimSpace(pieces.back());
  for (size_t i = 0; i < country.size();) {
    auto [cp, len] = codePointAt(country, i);
    // Everything before the first code point at or above U+4E00 is dropped: in "100台灣" the digits
    // go and "台灣" remains. A piece with no such code point is kept whole.
    if (cp >= 0x4E00) {
      country = core::TrimSpace(country.substr(i));
      break;
    }
    i += len;
  }
  out.country = std::string(country);
  // With "100, 台灣台北市, 中正區, 100台灣", the four pieces give the city "中正區", the piece before the
  // country. Two pieces give no city.
  if (pieces.size() >= 3) out.city = std::string(core::TrimSpace(pieces[pieces.size() - 2]));
  return out;
}

}  // namespace service
