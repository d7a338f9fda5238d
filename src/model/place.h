// Saved places and the reactions to them.
// Declared once in place.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/types.h"

namespace model {

struct Place {
  std::string ID;
  OptString GroupID;
  std::string Name;
  double Lat = 0;
  double Lng = 0;
  std::string Category;
  std::string Country;
  std::string City;
  std::string Address;
  std::string Notes;
  JSON Metadata;
  std::string GoogleMapsURL;
  OptString GooglePlaceID;
  OptString PhotoURL;
  std::optional<double> Rating;
  std::string Status = "active";
  std::string Source = "manual";
  Time CreatedAt;
  Time UpdatedAt;
  OptTime DeletedAt;  // hidden; soft delete
};

// Nearby-search result: a Place plus its distance; not a table.
struct PlaceWithDistance : Place {
  double DistanceMeters = 0;

  core::Result<void> BeforeCreate(const database::Handle&);  // fills an empty ID
};

struct PlaceInteraction {
  std::string ID;
  std::string UserID;
  std::string PlaceID;
  std::string Type;
  std::optional<std::int64_t> Rating;
  Time CreatedAt;
};

template <> const Entity<Place>& Describe<Place>();
template <> const Entity<PlaceInteraction>& Describe<PlaceInteraction>();

// The place's fields plus `distance_meters`.
boost::json::object ToJSON(const PlaceWithDistance& p);
// The same, written straight as text.
void AppendJSON(std::string& out, const PlaceWithDistance& p);

// A Place row with a `distance_meters` column.
core::Result<PlaceWithDistance> ScanPlaceWithDistance(const database::Row& row);

}  // namespace model
