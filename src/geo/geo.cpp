/*
 * Computes great-circle distance with the haversine formula and the clamped latitude/longitude box
 * around a point, both on a sphere of kEarthRadiusMeters.
 */
#include "geo/geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace geo {
namespace {
constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
}  // namespace

double HaversineMeters(double lat1, double lng1, double lat2, double lng2) {
  double dLat = radians(lat2 - lat1), dLng = radians(lng2 - lng1);
  double sLat = std::sin(dLat / 2), sLng = std::sin(dLng / 2);
  double a = sLat * sLat + std::cos(radians(lat1)) * std::cos(radians(lat2)) * sLng * sLng;
  return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthRadiusMeters;
}

Box BBox(double lat, double lng, double radiusMeters) {
  double dLat = radiusMeters / kMetersPerDegree;
  // A degree of longitude shrinks by cos(lat). At 60° that is 0.5, so 5000 m spans about 0.0899°
  // of longitude against 0.045° of latitude.
  double dLng = radiusMeters / (std::max(std::cos(radians(lat)), 0.01) * kMetersPerDegree);
  return Box{.minLat = std::max(lat - dLat, -90.0),
             .maxLat = std::min(lat + dLat, 90.0),
             .minLng = std::max(lng - dLng, -180.0),
             .maxLng = std::min(lng + dLng, 180.0)};
}

}  // namespace geo
