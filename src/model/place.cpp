/*
 * Declares the places and place_interactions tables and handles PlaceWithDistance, a Place with an
 * added distance that is read from query rows and written out as JSON. ScanPlaceWithDistance reads
 * the Place columns first and then distance_meters. ToJSON and AppendJSON both emit the place's
 * own fields first and add distance_meters last, so the two outputs carry the same keys.
 */
#include "model/place.h"

#include "core/json_text.h"
#include "model/declare.h"
#include "model/id.h"

namespace model {

template <>
const Entity<Place>& Describe<Place>() {
  // Metadata defaults to an empty JSON object in SQL, status and source default to the same values
  // as the struct fields, and deleted_at is indexed. A composite lat/lng index follows the
  // columns.
  static const Entity<Place> e("places",
                               {
                                   F(&Place::ID, id()),
                                   F(&Place::GroupID, Col("group_id", kUuid).Index(), kOmit),
                                   F(&Place::Name, Col("name", kText).NotNull()),
                                   F(&Place::Lat, Col("lat", kReal)),
                                   F(&Place::Lng, Col("lng", kReal)),
                                   F(&Place::Category, Col("category", kText)),
                                   F(&Place::Country, Col("country", kText)),
                                   F(&Place::City, Col("city", kText)),
                                   F(&Place::Address, Col("address", kText)),
                                   F(&Place::Notes, Col("notes", kText)),
                                   F(&Place::Metadata, Col("metadata", kJson).Default("'{}'")),
                                   F(&Place::GoogleMapsURL, Col("google_maps_url", kText)),
                                   F(&Place::GooglePlaceID, Col("google_place_id", kText).Index(), kOmit),
                                   F(&Place::PhotoURL, Col("photo_url", kText), kOmit),
                                   F(&Place::Rating, Col("rating", kReal), kOmit),
                                   F(&Place::Status, Col("status", kText).NotNull().Default("'active'")),
                                   F(&Place::Source, Col("source", kText).NotNull().Default("'manual'")),
                                   F(&Place::CreatedAt, Col("created_at", kTime)),
                                   F(&Place::UpdatedAt, Col("updated_at", kTime)),
                                   F(&Place::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
                               },
                               {{"idx_places_lat_lng", {"lat", "lng"}, false}});
  return e;
}

template <>
const Entity<PlaceInteraction>& Describe<PlaceInteraction>() {
  // user_id and place_id are both required and indexed, and rating here is an integer column,
  // unlike the real-valued rating on places.
  static const Entity<PlaceInteraction> e(
      "place_interactions",
      {
          F(&PlaceInteraction::ID, id()),
          F(&PlaceInteraction::UserID, Col("user_id", kUuid).NotNull().Index()),
          F(&PlaceInteraction::PlaceID, Col("place_id", kUuid).NotNull().Index()),
          F(&PlaceInteraction::Type, Col("type", kText).NotNull()),
          F(&PlaceInteraction::Rating, Col("rating", kInt)),
          F(&PlaceInteraction::CreatedAt, Col("created_at", kTime)),
      },
      {},
      {fk("fk_place_interactions_user", "user_id", "users"), fk("fk_place_interactions_place", "place_id", "places")});
  return e;
}

boost::json::object ToJSON(const PlaceWithDistance& p) {
  auto out = FieldsToJSON(static_cast<const Place&>(p));
  out["distance_meters"] = p.DistanceMeters;
  return out;
}

void AppendJSON(std::string& out, const PlaceWithDistance& p) {
  AppendFieldsJSON(out, static_cast<const Place&>(p));
  // The place's text ends with its closing brace, so dropping that brace lets the extra key be
  // spliced in: {"name":"x"} becomes {"name":"x","distance_meters":12.5}.
  out.pop_back();  // the object goes on after the place's last field
  out += ",\"distance_meters\":";
  core::AppendJSONNumber(out, p.DistanceMeters);
  out += '}';
}

core::Result<PlaceWithDistance> ScanPlaceWithDistance(const database::Row& row) {
  auto place = Scan<Place>(row);
  if (!place) return std::unexpected(std::move(place.error()));
  PlaceWithDistance out;
  // Assigning through the base reference moves the scanned fields in and leaves DistanceMeters
  // untouched until the next read.
  static_cast<Place&>(out) = std::move(*place);
  auto d = row.Get<std::optional<double>>("distance_meters");
  if (!d) return std::unexpected(std::move(d.error()));
  // A NULL distance becomes 0 rather than an error; only a failed read of the column aborts.
  out.DistanceMeters = d->value_or(0);
  return out;
}

core::Result<void> PlaceWithDistance::BeforeCreate(const database::Handle&) {
  // An ID that is already set is kept, the call always succeeds, and the handle is not used.
  if (ID.empty()) ID = NewID();
  return {};
}

}  // namespace model
