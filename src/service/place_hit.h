// One hit of a place search, from Google or from the OpenStreetMap
// geocoder, in the form the web client saves a place from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace service {

struct PlaceHit {
  std::string name, address, country, city;
  double lat = 0, lng = 0;
  std::string category;  // a place category for Google hits; the geocoder's class for the others
  std::string type;      // the geocoder's type; empty for Google hits
  std::string googleMapsURL;
  double rating = 0;
  std::int64_t ratingCount = 0;
  std::vector<std::string> openingHours;
  std::string phone, website, priceLevel;
  std::string source;  // "google" or "nominatim"
  std::string googlePlaceID;
};

// {"name", "address", "country", "city", "lat", "lng", "category", "type",
// "google_maps_url", "rating", "rating_count", "opening_hours", "phone",
// "website", "price_level", "source", "google_place_id"}, leaving out a
// zero rating and count and empty hours, phone, website, price and id.
boost::json::object HitJSON(const PlaceHit& hit);

}  // namespace service
