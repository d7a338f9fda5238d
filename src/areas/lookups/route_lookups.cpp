// Ways between places: distances between a few points (the Routes API's
// driving matrix, or straight lines without it) and public-transport
// routes between two.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "areas/lookups/util_handler.h"
#include "geo/geo.h"
#include "logging/logger.h"
#include "service/google_routes.h"

namespace areas::lookups {
namespace {

namespace json = boost::json;

// Fewer than two points make no pair; the upper bound comes from the routes service.
constexpr std::size_t kMinPoints = 2;

struct NamedPoint {
  std::string name;
  service::LatLng at;
};

// One pair of points with from always below to, as both pair builders make them.
struct Pair {
  std::size_t from = 0, to = 0;  // indexes into the points
  double km = 0;
  std::int64_t minutes = 0;  // 0 when unknown
};

// A JSON number as a double: an integer or a finite real; nullopt for
// anything else. Absent and null are 0.
std::optional<double> numberAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return 0.0;
  if (v->is_int64()) return double(v->get_int64());
  if (v->is_uint64()) return double(v->get_uint64());
  // Infinite and NaN reals are refused, as are strings, bools, arrays and objects.
  if (v->is_double() && std::isfinite(v->get_double())) return v->get_double();
  return std::nullopt;
}

// {"lat", "lng"} of a body member; nullopt when it is not such an object.
std::optional<service::LatLng> positionAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  // A missing or null position becomes 0,0, which TransitDirections then treats as unset.
  if (!v || v->is_null()) return service::LatLng{};
  if (!v->is_object()) return std::nullopt;
  auto lat = numberAt(v->get_object(), "lat");
  auto lng = numberAt(v->get_object(), "lng");
  if (!lat || !lng) return std::nullopt;
  return service::LatLng{*lat, *lng};
}

// Reads the body's points array. An absent or null array gives no points, which the caller's count
// check refuses, and a null element becomes an unnamed point at 0,0 rather than an error.
core::Result<std::vector<NamedPoint>> parsePoints(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  constexpr std::string_view kInvalid = "invalid request body";
  std::vector<NamedPoint> points;
  const json::value* list = body->if_contains("points");
  if (!list || list->is_null()) return points;
  if (!list->is_array()) return core::HttpFail(400, std::string(kInvalid));
  for (const auto& v : list->get_array()) {
    if (v.is_null()) {
      points.push_back({});
      continue;
    }
    if (!v.is_object()) return core::HttpFail(400, std::string(kInvalid));
    const auto& o = v.get_object();
    NamedPoint p;
    // The name is optional; without it the pair's from or to is an empty string.
    if (const json::value* name = o.if_contains("name"); name && !name->is_null()) {
      if (!name->is_string()) return core::HttpFail(400, std::string(kInvalid));
      p.name = std::string(name->get_string());
    }
    auto lat = numberAt(o, "lat");
    auto lng = numberAt(o, "lng");
    if (!lat || !lng) return core::HttpFail(400, std::string(kInvalid));
    p.at = {*lat, *lng};
    points.push_back(std::move(p));
  }
  return points;
}

// Kilometres with one decimal, halves away from zero.
double tenthsOfKm(double meters) { return std::round(meters / 100) / 10; }

std::vector<Pair> drivingPairs(const std::vector<service::MatrixElement>& elements, std::size_t count) {
  std::vector<Pair> pairs;
  for (const auto& e : elements) {
    // Keeps only elements with a route and an origin below the destination, so each pair appears
    // once, with self-pairs, reversed duplicates and out-of-range indexes dropped.
    if (!e.routeExists || e.origin < 0 || e.origin >= e.destination || std::size_t(e.destination) >= count) continue;
    // 12345 metres becomes 12.3 km.
    pairs.push_back({std::size_t(e.origin), std::size_t(e.destination), tenthsOfKm(double(e.meters)),
                     service::CeilMinutes(e.seconds)});
  }
  return pairs;
}

std::vector<Pair> straightPairs(const std::vector<NamedPoint>& points) {
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const auto& a = points[i].at;
      const auto& b = points[j].at;
      // Every pair once, so 5 points give 10 pairs; no duration is known, so minutes stays 0.
      pairs.push_back({i, j, tenthsOfKm(geo::HaversineMeters(a.lat, a.lng, b.lat, b.lng))});
    }
  }
  return pairs;
}

}  // namespace

core::Result<void> UtilHandler::DistanceMatrix(http::Context& c) const {
  auto points = parsePoints(c);
  if (!points) return std::unexpected(std::move(points.error()));
  if (points->size() < kMinPoints || points->size() > service::kRouteMatrixMaxPoints) {
    return core::HttpFail(400, "need 2-25 points");
  }

  std::vector<Pair> pairs;
  std::string_view source = "haversine";
  // With a key the driving matrix is tried; if it fails, the failure is logged and straight-line
  // distances are used, and source tells the client which was used.
  if (std::string key = cfg_.GooglePlacesKey.Get(); !key.empty()) {
    std::vector<service::LatLng> at;
    for (const auto& p : *points) at.push_back(p.at);
    auto elements = service::RouteMatrixMode(service::RoutesAPIOf(cfg_), key, at, "DRIVE");
    if (elements) {
      // Pairs the service finds no route for are missing from the answer, not filled in with
      // straight lines.
      pairs = drivingPairs(*elements, points->size());
      source = "google_routes";
    } else {
      logging::Warn("route matrix failed, falling back to haversine", {{"error", elements.error()}});
    }
  }
  if (source == "haversine") pairs = straightPairs(*points);
  // Farthest first; equal distances keep the order they were found in.
  std::ranges::stable_sort(pairs, [](const Pair& a, const Pair& b) { return a.km > b.km; });

  json::array out;
  for (const auto& p : pairs) {
    json::object o{{"from", (*points)[p.from].name}, {"to", (*points)[p.to].name}, {"distance_km", p.km}};
    // A zero duration, as on every straight-line pair, is left out of the pair's object.
    if (p.minutes != 0) o["duration_min"] = p.minutes;
    out.push_back(std::move(o));
  }
  std::size_t count = out.size();
  return c.JSON(200, json::object{{"pairs", std::move(out)}, {"count", count}, {"source", source}});
}

core::Result<void> UtilHandler::TransitDirections(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  auto origin = positionAt(*body, "origin");
  auto destination = positionAt(*body, "destination");
  std::string departure;
  // departure_time is optional and is passed on as text; any other non-null type is refused.
  if (const json::value* d = body->if_contains("departure_time"); d && !d->is_null()) {
    if (!d->is_string()) return core::HttpFail(400, "invalid request body");
    departure = std::string(d->get_string());
  }
  if (!origin || !destination) return core::HttpFail(400, "invalid request body");
  // A position exactly at 0,0 counts as not given, so a missing, null or zero origin all get this
  // message.
  auto unset = [](service::LatLng p) { return p.lat == 0 && p.lng == 0; };
  if (unset(*origin) || unset(*destination)) return core::HttpFail(400, "origin and destination lat/lng are required");

  std::string key = cfg_.GooglePlacesKey.Get();
  if (key.empty()) {
    // An installation without a key: the client says so, no failure to log.
    return c.JSON(503, json::object{{"error", "transit directions requires a Google Places API key (set it in backend settings)"},
                                    {"code", "NOT_CONFIGURED"}});
  }
  auto routes = service::TransitDirections(service::RoutesAPIOf(cfg_), key, departure, *origin, *destination);
  // The service error is kept alongside the 502 instead of being shown to the member.
  if (!routes) return core::HttpFail(502, "transit directions failed", std::move(routes.error()));
  json::array out;
  for (const auto& r : *routes) out.push_back(service::ToJSON(r));
  std::size_t count = out.size();
  return c.JSON(200, json::object{{"routes", std::move(out)}, {"count", count}});
}

}  // namespace areas::lookups
