#include "areas/itinerary/transit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "areas/itinerary/store.h"
#include "logging/logger.h"
#include "service/itinerary.h"

namespace areas::itinerary {
namespace {

using service::LatLng;
using service::MatrixElement;

// A window's points fit one matrix call; consecutive windows share a stop.
constexpr std::size_t kWindow = service::kRouteMatrixMaxPoints;
// The longest walk taken before driving instead.
constexpr std::int64_t kLongestWalkMinutes = 18;

// The leg modes the route matrix serves, with its travel mode for each.
struct MatrixMode {
  std::string_view mode, travelMode;
};
constexpr MatrixMode kMatrixModes[] = {{"walk", "WALK"}, {"drive", "DRIVE"}, {"bicycle", "BICYCLE"}};

std::string_view travelModeOf(std::string_view mode) {
  for (const auto& m : kMatrixModes) {
    if (m.mode == mode) return m.travelMode;
  }
  return {};
}

struct Leg {
  std::string_view mode;
  std::int64_t minutes = 0, meters = 0;
};

using Matrix = std::optional<std::vector<MatrixElement>>;

class LegFinder {
 public:
  LegFinder(const service::RoutesAPI& api, std::string_view key) : api_(api), key_(key) {}

  // The matrix for the points, or nothing when the call failed.
  Matrix legsFromMatrix(std::span<const LatLng> points, std::string_view travelMode) const {
    auto elements = service::RouteMatrixMode(api_, key_, points, travelMode);
    if (!elements) {
      logging::Warn("route matrix failed", {{"mode", travelMode}, {"error", elements.error()}});
      return std::nullopt;
    }
    return std::move(*elements);
  }

  // The leg from point `from` to point `to` of a matrix, when a route exists.
  static std::optional<Leg> legOf(const Matrix& matrix, std::string_view mode, std::int64_t from, std::int64_t to) {
    if (!matrix) return std::nullopt;
    auto hit = std::ranges::find_if(*matrix, [&](const MatrixElement& e) {
      return e.origin == from && e.destination == to && e.routeExists;
    });
    if (hit == matrix->end()) return std::nullopt;
    return Leg{mode, service::CeilMinutes(hit->seconds), hit->meters};
  }

  // A leg of a mode the window's matrices do not hold, asked on its own.
  std::optional<Leg> computeLeg(std::string_view mode, LatLng from, LatLng to) const {
    if (mode == "transit") {
      auto routes = service::TransitDirections(api_, key_, "", from, to);
      if (!routes) {
        logging::Warn("transit directions failed", {{"error", routes.error()}});
        return std::nullopt;
      }
      if (routes->empty() || routes->front().durationMin <= 0) return std::nullopt;
      return Leg{"transit", routes->front().durationMin, routes->front().distanceMeters};
    }
    std::string_view travelMode = travelModeOf(mode);
    if (travelMode.empty()) return std::nullopt;
    const LatLng pair[] = {from, to};
    return legOf(legsFromMatrix(pair, travelMode), mode, 0, 1);
  }

 private:
  const service::RoutesAPI& api_;
  std::string_view key_;
};

// The leg into stop j + 1 of a window from stop j, by the arriving stop's
// fixed mode, else walking unless that is missing or long and a drive exists.
std::optional<Leg> chooseLeg(const LegFinder& finder, const Matrix& drive, const Matrix& walk, std::int64_t j,
                             const RoutedStop& from, const RoutedStop& to) {
  std::string_view fixed = to.modeOverride ? std::string_view(*to.modeOverride) : std::string_view();
  if (fixed == "walk") return LegFinder::legOf(walk, "walk", j, j + 1);
  if (fixed == "drive") return LegFinder::legOf(drive, "drive", j, j + 1);
  if (fixed == "bicycle" || fixed == "transit") {
    return finder.computeLeg(fixed, {from.lat, from.lng}, {to.lat, to.lng});
  }
  auto walking = LegFinder::legOf(walk, "walk", j, j + 1);
  auto driving = LegFinder::legOf(drive, "drive", j, j + 1);
  if ((!walking || walking->minutes > kLongestWalkMinutes) && driving) return driving;
  return walking;
}

boost::json::object legJSON(const Leg& leg, const std::string& fromPlaceID) {
  return {{"mode", leg.mode}, {"min", leg.minutes}, {"distance_m", leg.meters}, {"from_place_id", fromPlaceID}};
}

}  // namespace

bool IsTransitMode(std::string_view mode) {
  return mode == "auto" || mode == "transit" || !travelModeOf(mode).empty();
}

core::Result<TransitOutcome> ComputeTripTransit(const database::Handle& db, std::string_view tripID,
                                                const service::RoutesAPI& api, std::string_view key) {
  auto stops = RoutedStops(db, tripID);
  if (!stops) return std::unexpected(std::move(stops.error()));
  if (stops->size() < 2) return TransitOutcome{.enoughStops = false};

  LegFinder finder(api, key);
  TransitOutcome out;
  for (std::size_t offset = 0; offset + 1 < stops->size(); offset += kWindow - 1) {
    std::size_t end = std::min(offset + kWindow, stops->size());
    std::vector<LatLng> points;
    for (std::size_t i = offset; i < end; ++i) points.push_back({(*stops)[i].lat, (*stops)[i].lng});
    Matrix drive = finder.legsFromMatrix(points, "DRIVE");
    Matrix walk = finder.legsFromMatrix(points, "WALK");
    if (!drive && !walk) continue;  // the window's legs keep what they had

    for (std::size_t i = offset; i + 1 < end; ++i) {
      const RoutedStop& from = (*stops)[i];
      const RoutedStop& to = (*stops)[i + 1];
      auto leg = chooseLeg(finder, drive, walk, std::int64_t(i - offset), from, to);
      if (!leg) continue;
      if (auto r = service::SetTransitLeg(db, to.id, legJSON(*leg, from.placeID)); !r) {
        logging::Error("failed to store transit leg", {{"trip_place", to.id}, {"error", r.error()}});
        continue;
      }
      ++out.updated;
    }
  }
  // Nothing leads into the first stop.
  if (auto r = service::SetTransitLeg(db, stops->front().id, std::nullopt); !r) {
    logging::Warn("failed to clear first-stop transit", {{"trip_place", stops->front().id}, {"error", r.error()}});
  }
  return out;
}

}  // namespace areas::itinerary
