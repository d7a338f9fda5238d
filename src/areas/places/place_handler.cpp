/*
 * Serves the place endpoints. Each handler resolves access first, then reads and checks the body,
 * then calls store or service functions with the injected clock. Access goes through visiblePlace,
 * through editedTripGroup for a trip_id, or through a group-membership check. Search and listing
 * reads that fail are logged and answered with empty results and 200. Failed writes answer 500.
 * Place ids and group ids that are not well formed are treated as missing, or as filters that
 * match nothing, before any query runs.
 */
#include "areas/places/place_handler.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "areas/common/fields.h"
#include "areas/places/store.h"
#include "core/json_text.h"
#include "core/text.h"
#include "geo/geo.h"
#include "logging/logger.h"
#include "mediasign/mediasign.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "model/category.h"
#include "model/model.h"
#include "service/place_scope.h"
#include "service/places.h"
#include "service/trips.h"

namespace areas::places {
namespace {

constexpr std::string_view kNotFound = "place not found";
// GetNearby returns at most this many places, the nearest first.
constexpr size_t kNearbyMax = 50;
// Row limit passed to InBox by GetInBounds.
constexpr std::int64_t kInBoundsMax = 500;

// A group filter from the query that can match nothing when it is no id
// (PostgreSQL would refuse the comparison outright).
struct GroupFilter {
  std::string id;
  bool impossible = false;
};
// An empty group_id means no group filter. A value that is not an id, such as "abc", sets
// impossible so callers can skip the query and answer an empty result.
GroupFilter groupFilter(const http::Context& c) {
  GroupFilter g{c.Query("group_id")};
  g.impossible = !g.id.empty() && !IsID(g.id);
  return g;
}

// The live place with that id when the caller may see it; else 404.
core::Result<model::Place> visiblePlace(const http::Context& c, const database::Handle& db) {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  auto place = Load(db, *id);
  // A failed load and a load that finds no row both answer 404, the same as a place the caller may
  // not see.
  if (!place || place->ID.empty()) return core::HttpFail(404, std::string(kNotFound));
  if (!service::PlaceVisibleTo(db, middleware::UserID(c), place->GroupID)) return core::HttpFail(404, std::string(kNotFound));
  return place;
}

// The group of a trip the caller edits. An editor who reached the trip
// through a share link belongs to no group, yet saves and finds the
// places of the trip in that trip's group.
core::Result<std::string> editedTripGroup(const http::Context& c, const database::Handle& db,
                                          std::string_view tripID) {
  // A trip id that is not an id answers 404 before any query.
  if (!IsID(tripID)) return core::HttpFail(404, "trip not found");
  // Only edit access qualifies; view access to the trip is not enough.
  if (auto r = middleware::RequireTripAccess(c, db, tripID, /*needEdit=*/true); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto trip = service::LoadTrip(db, tripID);
  if (!trip) return core::HttpOr(500, "failed to load trip", std::move(trip.error()));
  // A trip without a group gives places no group to go into, so the request is refused with 400.
  if (!trip->GroupID || trip->GroupID->empty()) return core::HttpFail(400, "trip has no group");
  return *trip->GroupID;
}

// The updatable fields present in the body, as column assignments.
core::Result<model::Assignments> readChanges(const boost::json::object& body) {
  // Only keys present in the body become assignments. Absent keys leave their column unchanged,
  // and category is normalized the same way Create does it.
  BodyFields f(body);
  model::Assignments out;
  for (auto [key, kind] : {std::pair<std::string_view, Text>{"name", Text::Line}, {"category", Text::Line},
                           {"country", Text::Line}, {"city", Text::Line}, {"address", Text::Line},
                           {"notes", Text::Note}, {"google_maps_url", Text::URL}}) {
    if (auto s = f.String(key, kind)) {
      out.emplace_back(std::string(key), key == "category" ? model::NormalizeCategory(*s) : *s);
    }
  }
  if (auto d = f.Longitude("lng")) out.emplace_back("lng", *d);
  if (auto d = f.Latitude("lat")) out.emplace_back("lat", *d);
  if (auto m = f.Object("metadata")) out.emplace_back("metadata", std::move(*m));
  // Errors are checked once, after every field has been read.
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  return out;
}

// The 409 that tells what still uses the place.
boost::json::object referencesAnswer(const References& r) {
  // With no arrival or departure references, the place is only a trip stop. With both kinds, both
  // are named. Otherwise only arrival or departure is named. For example, access 2 and stops 0
  // gives the third message.
  std::string_view message = r.access == 0   ? "place is used as a trip stop"
                             : r.stops != 0 ? "place is used as a trip stop and as an arrival or departure point"
                                            : "place is used as an arrival or departure point";
  return {{"error", message},
          {"code", "HAS_REFERENCES"},
          {"trip_count", r.refs},
          {"access_point_count", r.access},
          {"photo_count", r.photos}};
}

}  // namespace

core::Result<void> PlaceHandler::List(http::Context& c) const {
  // Page defaults to 1 and limit to 20. Both are echoed in the answer as read here.
  std::int64_t page = QueryInt(c, "page", 1), limit = QueryInt(c, "limit", 20);
  std::string status = c.Query("status");
  // An empty status lists active places, the same as "active".
  if (!status.empty() && status != "active" && status != "archived") {
    return core::HttpFail(400, "status must be active or archived");
  }
  ListFilter f{.categories = SplitCategories(c.Query("category")),
               .country = c.Query("country"),
               .city = c.Query("city"),
               .groupID = c.Query("group_id"),
               .q = c.Query("q"),
               .archived = status == "archived"};
  // A trip editor lists the places of the trip's group even without being a member of it.
  if (std::string tripID = c.Query("trip_id"); !tripID.empty()) {
    auto group = editedTripGroup(c, db_, tripID);
    if (!group) return std::unexpected(std::move(group.error()));
    f.tripGroupID = std::move(*group);
  }
  ListPage result;
  // A group_id that is not an id skips the query, giving an empty list with total 0.
  if (f.groupID.empty() || IsID(f.groupID)) {
    // A failed read answers what was read: nothing.
    if (auto found = places::List(db_, text_, middleware::UserID(c), f, page, limit)) {
      result = std::move(*found);
    } else {
      logging::Error("failed to list places", {{"error", found.error()}});
    }
  }
  // The answer is built as text: {"data":[...],"total":n,"page":p,"limit":l}.
  std::string body = "{\"data\":";
  model::AppendFieldsJSONArray(body, result.items);
  for (auto [key, n] : {std::pair{",\"total\":", result.total}, {",\"page\":", page}, {",\"limit\":", limit}}) {
    body += key;
    core::AppendJSONNumber(body, n);
  }
  body += '}';
  return c.RawJSON(200, std::move(body));
}

core::Result<void> PlaceHandler::Filters(http::Context& c) const {
  boost::json::array data;
  GroupFilter g = groupFilter(c);
  // An impossible group filter answers an empty data array with 200.
  if (!g.impossible) {
    if (auto rows = places::Filters(db_, middleware::UserID(c), g.id)) {
      for (const auto& r : *rows) data.push_back(boost::json::object{{"country", r.country}, {"city", r.city}, {"count", r.count}});
    } else {
      logging::Error("failed to list place filters", {{"error", rows.error()}});
    }
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}});
}

core::Result<void> PlaceHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  model::Place place;
  place.Name = f.String("name", Text::Line).value_or("");
  place.Lng = f.Longitude("lng").value_or(0);
  place.Lat = f.Latitude("lat").value_or(0);
  place.Category = model::NormalizeCategory(f.String("category", Text::Line).value_or(""));
  place.Country = f.String("country", Text::Line).value_or("");
  place.City = f.String("city", Text::Line).value_or("");
  place.Address = f.String("address", Text::Line).value_or("");
  place.Notes = f.String("notes", Text::Note).value_or("");
  if (auto m = f.Object("metadata")) place.Metadata = std::move(*m);
  place.GoogleMapsURL = f.String("google_maps_url", Text::URL).value_or("");
  std::string groupID = f.String("group_id").value_or("");
  std::string tripID = f.String("trip_id").value_or("");
  // Surrounding whitespace is trimmed, so an id of only spaces counts as absent.
  std::string googleID(core::TrimSpace(f.String("google_place_id", Text::Token).value_or("")));
  // Field errors are reported before the required-field and access checks below.
  if (auto r = f.Check(); !r) return r;
  if (place.Name.empty()) return core::HttpFail(400, "name is required");
  // Saving for a trip puts the place in the trip's group. A group_id given as well must name that
  // same group.
  if (!tripID.empty()) {
    auto tripGroup = editedTripGroup(c, db_, tripID);
    if (!tripGroup) return std::unexpected(std::move(tripGroup.error()));
    if (!groupID.empty() && groupID != *tripGroup) return core::HttpFail(400, "group_id is not the trip's group");
    groupID = std::move(*tripGroup);
  } else {
    // Without a trip, a group is required and the caller must be a member of it.
    if (groupID.empty()) return core::HttpFail(400, "group_id is required");
    if (!IsID(groupID)) return core::HttpFail(404, "group not found");
    if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  }

  if (!googleID.empty()) {
    // The same Google place saved again in this group is the one already
    // there; an archived copy comes back to life. A failed lookup inserts.
    if (auto existing = FindByGooglePlaceID(db_, groupID, googleID)) {
      // An empty status is taken as active, so only a place with some other status, such as
      // archived, is revived.
      if (!existing->Status.empty() && existing->Status != "active") {
        core::Time revived = now();
        if (auto n = service::SetPlaceStatus(db_, existing->ID, "active", revived); !n) {
          return core::HttpFail(500, "failed to create place", std::move(n.error()));
        }
        existing->Status = "active";
        existing->UpdatedAt = revived;
      }
      // A found duplicate answers 200 with the existing row instead of 201 with a new one.
      return c.JSON(200, model::ToJSON(*existing));
    }
    place.GooglePlaceID = googleID;
    place.Source = "google";
  }
  place.GroupID = groupID;
  // A new place gets one clock reading for both timestamps.
  place.CreatedAt = place.UpdatedAt = now();
  if (auto r = service::CreatePlace(db_, place); !r) return core::HttpFail(500, "failed to create place", std::move(r.error()));
  return c.JSON(201, model::ToJSON(place));
}

core::Result<void> PlaceHandler::Get(http::Context& c) const {
  auto place = visiblePlace(c, db_);
  if (!place) return std::unexpected(std::move(place.error()));
  return c.JSON(200, model::ToJSON(*place));
}

core::Result<void> PlaceHandler::Update(http::Context& c) const {
  auto place = visiblePlace(c, db_);
  if (!place) return std::unexpected(std::move(place.error()));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  auto changes = readChanges(*body);
  if (!changes) return std::unexpected(std::move(changes.error()));
  // A body with no known fields writes nothing and still answers "updated".
  if (!changes->empty()) {
    auto n = service::UpdatePlace(db_, place->ID, *changes, now());
    if (!n) return core::HttpFail(500, "failed to update place", std::move(n.error()));
    // Zero rows updated means the place disappeared after visiblePlace loaded it.
    if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  }
  return c.JSON(200, boost::json::object{{"message", "updated"}});
}

core::Result<void> PlaceHandler::Delete(http::Context& c) const {
  auto place = visiblePlace(c, db_);
  if (!place) return std::unexpected(std::move(place.error()));
  // The check and the delete share one transaction, so a stop added in
  // between cannot be left pointing at a deleted place.
  std::optional<References> refused;
  // Refusing returns success from the lambda so nothing fails; `refused` carries the counts out
  // for the 409 below. Only trip references block the delete, while the other counts are reported
  // in the answer.
  auto deleted = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto refs = CountReferences(tx, place->ID);
    if (!refs) return core::HttpFail(500, "failed to check place references", std::move(refs.error()));
    if (refs->refs > 0) {
      refused = *refs;
      return {};
    }
    auto n = service::SoftDeletePlace(tx, place->ID, now());
    if (!n) return core::HttpFail(500, "failed to delete place", std::move(n.error()));
    if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
    return {};
  });
  if (!deleted) return core::HttpOr(500, "failed to delete place", std::move(deleted.error()));
  if (refused) return c.JSON(409, referencesAnswer(*refused));
  return c.JSON(200, boost::json::object{{"message", "deleted"}});
}

core::Result<void> PlaceHandler::setStatus(http::Context& c, std::string_view status, std::string_view message) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  // Visibility is checked by id without loading the whole place.
  if (!service::PlaceVisibleByID(db_, middleware::UserID(c), *id)) return core::HttpFail(404, std::string(kNotFound));
  auto n = service::SetPlaceStatus(db_, *id, status, now());
  // A failed update and zero rows updated both answer 404.
  if (!n || *n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.JSON(200, boost::json::object{{"message", message}});
}

core::Result<void> PlaceHandler::Archive(http::Context& c) const { return setStatus(c, "archived", "archived"); }
core::Result<void> PlaceHandler::Unarchive(http::Context& c) const { return setStatus(c, "active", "unarchived"); }

core::Result<void> PlaceHandler::GetNearby(http::Context& c) const {
  auto lng = QueryFloat(c, "lng").value_or(0), lat = QueryFloat(c, "lat").value_or(0);
  // A coordinate of exactly 0 counts as missing.
  if (lng == 0 || lat == 0) return core::HttpFail(400, "lng and lat are required");
  // The radius is given in kilometres, 5 by default, and converted to metres. For example,
  // radius=2 gives 2000.
  double radius = QueryFloat(c, "radius").value_or(5) * 1000;
  GroupFilter g = groupFilter(c);
  std::vector<model::PlaceWithDistance> near;
  if (!g.impossible) {
    // Box, scope and group narrow the rows in the database; the exact
    // distance decides among what is left.
    auto candidates = InBox(db_, geo::BBox(lat, lng, radius), middleware::UserID(c), g.id,
                            std::nullopt, /*skipUnpositioned=*/true);
    if (!candidates) logging::Error("failed to search nearby places", {{"error", candidates.error()}});
    for (auto& p : candidates.value_or(std::vector<model::Place>{})) {
      double d = geo::HaversineMeters(lat, lng, p.Lat, p.Lng);
      // Rows in the corners of the bounding box lie farther than the radius and are dropped.
      if (d > radius) continue;
      model::PlaceWithDistance w;
      // Copies the Place part into the result that also carries the distance.
      static_cast<model::Place&>(w) = std::move(p);
      w.DistanceMeters = d;
      near.push_back(std::move(w));
    }
  }
  auto byDistance = [](const auto& a, const auto& b) { return a.DistanceMeters < b.DistanceMeters; };
  size_t keep = std::min(near.size(), kNearbyMax);
  // Only the nearest `keep` places are put in order. With 120 candidates, the first 50 are the 50
  // nearest, sorted by distance, and the rest are cut off.
  std::partial_sort(near.begin(), near.begin() + std::ptrdiff_t(keep), near.end(), byDistance);
  near.resize(keep);
  // The answer is a bare JSON array, not wrapped in a "data" object.
  std::string body = "[";
  for (size_t i = 0; i < near.size(); ++i) {
    if (i) body += ',';
    model::AppendJSON(body, near[i]);
  }
  body += ']';
  return c.RawJSON(200, std::move(body));
}

core::Result<void> PlaceHandler::GetInBounds(http::Context& c) const {
  // A corner that is missing from the query defaults to 0.
  geo::Box box{.minLat = QueryFloat(c, "sw_lat").value_or(0),
               .maxLat = QueryFloat(c, "ne_lat").value_or(0),
               .minLng = QueryFloat(c, "sw_lng").value_or(0),
               .maxLng = QueryFloat(c, "ne_lng").value_or(0)};
  GroupFilter g = groupFilter(c);
  std::vector<model::Place> found;
  if (!g.impossible) {
    // Scope and group apply before the limit: the caller gets up to 500 of
    // their own places, not what is left of everyone's first 500.
    auto rows = InBox(db_, box, middleware::UserID(c), g.id, kInBoundsMax,
                      /*skipUnpositioned=*/false);
    if (rows) {
      found = std::move(*rows);
    } else {
      logging::Error("failed to search places in bounds", {{"error", rows.error()}});
    }
  }
  std::string body;
  // Like GetNearby, the answer is a bare array. An impossible filter or a failed read gives an
  // empty one.
  model::AppendFieldsJSONArray(body, found);
  return c.RawJSON(200, std::move(body));
}

}  // namespace areas::places
