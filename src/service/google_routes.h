// The client of Google's Routes API: a route matrix between up to 25 points
// and public-transport directions between two. Stateless; every call goes
// out under the outbound rule with the installation's key as a credential
// (sent to the configured origin only), a deadline for the whole exchange
// and at most 4 MiB of answer read. Answers are untrusted: a field of the
// wrong type fails the decoding, never the program.
//
//   auto api = service::RoutesAPIOf(cfg);
//   auto elements = service::RouteMatrixMode(api, key, points, "WALK");
//   auto routes = service::TransitDirections(api, key, "", from, to);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "config/config.h"
#include "core/error.h"
#include "fetch/outbound.h"

namespace service {

// Where the Routes API is and how a call to it may go.
struct RoutesAPI {
  std::string baseURL;  // scheme and host; a trailing slash is ignored
  fetch::OutboundRule rule;
  std::chrono::milliseconds timeout = std::chrono::seconds(15);  // the whole exchange
};

inline RoutesAPI RoutesAPIOf(const config::Config& cfg) {
  return {.baseURL = cfg.GoogleRoutesBaseURL, .rule = {.allowPrivate = cfg.FetchAllowPrivate}};
}

inline constexpr std::size_t kRouteMatrixMaxPoints = 25;
inline constexpr std::size_t kRoutesMaxAnswerBytes = 4 << 20;

struct LatLng {
  double lat = 0;
  double lng = 0;
};

// One origin-destination pair of a matrix; indexes are into the points
// as sent. `routeExists` only for the condition "ROUTE_EXISTS".
struct MatrixElement {
  std::int64_t origin = 0;
  std::int64_t destination = 0;
  std::int64_t seconds = 0;
  std::int64_t meters = 0;
  bool routeExists = false;
};

// A stretch of a transit route: a ride ("BUS", "SUBWAY", …) or the walking
// between rides folded into one "WALK" step.
struct TransitStep {
  std::string mode, line, headsign, fromStop, toStop, departure, arrival;
  std::int64_t stopCount = 0;
  std::int64_t walkMin = 0;
};

struct TransitRoute {
  std::int64_t durationMin = 0;
  std::int64_t distanceMeters = 0;
  std::vector<TransitStep> steps;
};

// {"mode", "line", "headsign", "from_stop", "to_stop", "departure",
// "arrival", "stop_count", "walk_min"}, every key but "mode" left out when
// empty or zero.
boost::json::object ToJSON(const TransitStep& step);
// {"duration_min", "distance_meters", "steps": [...]}
boost::json::object ToJSON(const TransitRoute& route);

// The matrix of every point to every point for a travel mode ("DRIVE",
// "WALK", "BICYCLE"), elements in the service's order. More than 25 points
// fail before any call.
core::Result<std::vector<MatrixElement>> RouteMatrixMode(const RoutesAPI& api, std::string_view key,
                                                         std::span<const LatLng> points, std::string_view travelMode);

// Transit routes (alternatives included) from `origin` to `destination`,
// leaving at `departure` (RFC 3339, passed on as given) or now when empty.
core::Result<std::vector<TransitRoute>> TransitDirections(const RoutesAPI& api, std::string_view key,
                                                          std::string_view departure, LatLng origin,
                                                          LatLng destination);

// Whole seconds of a Google duration ("3600s", or "12"); 0 for anything
// that is not a decimal integer after one trailing "s" is taken off.
std::int64_t ParseGoogleDuration(std::string_view text);

// Whole minutes, rounded up, of `seconds`.
std::int64_t CeilMinutes(std::int64_t seconds);

}  // namespace service
