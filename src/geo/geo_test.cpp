#include "geo/geo.h"

#include <gtest/gtest.h>

namespace geo {
namespace {

TEST(Haversine, KnownDistances) {
  EXPECT_DOUBLE_EQ(HaversineMeters(41.9, 12.5, 41.9, 12.5), 0);
  // A quarter of the equator.
  EXPECT_NEAR(HaversineMeters(0, 0, 0, 90), kEarthRadiusMeters * 3.141592653589793 / 2, 1e-6);
  // One degree of latitude is the constant the box uses.
  EXPECT_NEAR(HaversineMeters(10, 20, 11, 20), kMetersPerDegree, 1e-6);
  EXPECT_NEAR(HaversineMeters(48.8566, 2.3522, 51.5074, -0.1278), 343556, 50);  // Paris-London
  EXPECT_DOUBLE_EQ(HaversineMeters(1, 2, 3, 4), HaversineMeters(3, 4, 1, 2));
}

TEST(BBox, SpansTheRadius) {
  Box b = BBox(0, 0, kMetersPerDegree);
  EXPECT_DOUBLE_EQ(b.minLat, -1);
  EXPECT_DOUBLE_EQ(b.maxLat, 1);
  EXPECT_DOUBLE_EQ(b.minLng, -1);
  EXPECT_DOUBLE_EQ(b.maxLng, 1);
  // Every point on the circle lies inside.
  Box r = BBox(60, 10, 5000);
  for (double lngOff : {-1.0, 0.0, 1.0}) {
    double lat = 60, lng = 10 + lngOff * (r.maxLng - 10);
    EXPECT_LE(HaversineMeters(60, 10, lat, lng), 5000 * 1.0001);
  }
  EXPECT_NEAR(HaversineMeters(60, 10, 60, r.maxLng), 5000, 5);
  EXPECT_NEAR(HaversineMeters(60, 10, r.maxLat, 10), 5000, 1e-6);
}

TEST(BBox, PolesAndEdges) {
  // Near the pole the cosine is floored at 0.01.
  Box p = BBox(89.99, 0, 1000);
  EXPECT_NEAR(p.maxLng, 1000 / (0.01 * kMetersPerDegree), 1e-9);
  // Latitude capped at 90, longitude at ±180 and not wrapped.
  Box cap = BBox(89.5, 0, 100000);
  EXPECT_EQ(cap.maxLat, 90);
  Box edge = BBox(0, 179.99, 10000);
  EXPECT_EQ(edge.maxLng, 180);
  EXPECT_LT(edge.minLng, 179.99);
  Box south = BBox(-89.9, -179.99, 50000);
  EXPECT_EQ(south.minLat, -90);
  EXPECT_EQ(south.minLng, -180);
}

}  // namespace
}  // namespace geo
