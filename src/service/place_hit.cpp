/*
 * Builds the JSON object of one place hit, always writing name, address, position, category, type,
 * maps link and source, and the rest only when set.
 */
#include "service/place_hit.h"

#include <boost/json/array.hpp>

namespace service {

boost::json::object HitJSON(const PlaceHit& hit) {
  boost::json::object o;
  o["name"] = hit.name;
  o["address"] = hit.address;
  o["country"] = hit.country;
  o["city"] = hit.city;
  o["lat"] = hit.lat;
  o["lng"] = hit.lng;
  o["category"] = hit.category;
  o["type"] = hit.type;
  o["google_maps_url"] = hit.googleMapsURL;
  if (hit.rating != 0) o["rating"] = hit.rating;
  if (hit.ratingCount != 0) o["rating_count"] = hit.ratingCount;
  if (!hit.openingHours.empty()) {
    boost::json::array hours;
    for (const auto& h : hit.openingHours) hours.emplace_back(h);
    o["opening_hours"] = std::move(hours);
  }
  // Members keep insertion order, which the serialized strings in the tests compare byte for byte.
  auto text = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) o[key] = value;
  };
  text("phone", hit.phone);
  text("website", hit.website);
  text("price_level", hit.priceLevel);
  o["source"] = hit.source;
  text("google_place_id", hit.googlePlaceID);
  return o;
}

}  // namespace service
