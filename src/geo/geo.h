// Distances on the Earth taken as a sphere, and the latitude/longitude box
// that narrows a radius search before exact distances are computed.
#pragma once

namespace geo {

inline constexpr double kEarthRadiusMeters = 6371000.0;
// One degree of latitude (and of longitude at the equator) on that sphere.
inline constexpr double kMetersPerDegree = 111194.92664455874;

// Great-circle distance in metres (haversine formula).
double HaversineMeters(double lat1, double lng1, double lat2, double lng2);

struct Box {
  double minLat = 0, maxLat = 0, minLng = 0, maxLng = 0;
};

// The box around a point that holds every point within `radiusMeters`.
// Latitudes stay within ±90 and longitudes within ±180 (the box is not
// wrapped across the antimeridian); near the poles the longitude span uses
// a cosine floored at 0.01 so that it stays finite.
Box BBox(double lat, double lng, double radiusMeters);

}  // namespace geo
