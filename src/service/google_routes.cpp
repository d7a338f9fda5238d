/*
 * Calls two Google Routes endpoints, the route matrix and transit directions, and decodes their
 * answers into MatrixElement and TransitRoute values. Each call builds a JSON body and sends it
 * through post with the key as a credential. A status other than 200 becomes a failure quoting the
 * start of the body. Otherwise the answer is decoded through one AnswerReader, which fails the
 * call on the first mistyped field. Transit legs are flattened into one step list in which walking
 * between rides is merged, and ToJSON writes routes back out with empty fields left out.
 */
#include "service/google_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <limits>

#include "core/json_text.h"
#include "core/text.h"
#include "service/answer_reader.h"

namespace service {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMatrixPath = "/distanceMatrix/v2:computeRouteMatrix";
constexpr std::string_view kMatrixFieldMask = "originIndex,destinationIndex,duration,distanceMeters,condition";
constexpr std::string_view kDirectionsPath = "/directions/v2:computeRoutes";
constexpr std::string_view kDirectionsFieldMask =
    "routes.duration,routes.distanceMeters,routes.legs.steps.travelMode,routes.legs.steps.staticDuration,"
    "routes.legs.steps.transitDetails";

// How much of an error answer goes into the failure's text.
constexpr std::size_t kErrorBodyChars = 300;

// Clamps instead of overflowing: adding 10 to INT64_MAX - 5 gives INT64_MAX, so a huge step
// duration cannot wrap the walking total negative.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// {"location": {"latLng": {"latitude": …, "longitude": …}}}
json::object location(LatLng p) {
  json::object latLng{{"latitude", p.lat}, {"longitude", p.lng}};
  json::object loc;
  loc["latLng"] = std::move(latLng);
  json::object out;
  out["location"] = std::move(loc);
  return out;
}

// POSTs `body` to the API; the key travels as a credential, so a redirect
// to another origin leaves it behind.
core::Result<fetch::Reply> post(const RoutesAPI& api, std::string_view key, std::string_view path,
                                std::string_view fieldMask, const json::object& body) {
  // Trailing slashes are trimmed so the path, which starts with a slash, is joined to the base
  // with exactly one.
  std::string_view base = api.baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  fetch::Request request{.url = fmt::format("{}{}", base, path),
                         .method = "POST",
                         .body = core::WriteJSON(body),
                         .headers = {"Content-Type: application/json", fmt::format("X-Goog-FieldMask: {}", fieldMask)},
                         .credentials = {fmt::format("X-Goog-Api-Key: {}", key)},
                         .deadline = Clock::now() + api.timeout,
                         .configured = true};
  return fetch::Fetch(std::move(request), api.rule, kRoutesMaxAnswerBytes);
}

// The objects of a list in order: null entries are skipped, any other
// entry that is not an object spoils the answer.
template <class F>
void eachObject(AnswerReader& r, const json::array* list, std::string_view what, F&& f) {
  if (!list) return;
  for (const auto& v : *list) {
    // Null entries are skipped without touching the reader, so only a non-null entry that is not
    // an object sets its error.
    if (v.is_null()) continue;
    const json::object* o = r.Object(v, what);
    // After such an error the rest of the list is not visited, and the caller's Check reports it.
    if (!o) return;
    f(*o);
  }
}

core::Result<std::vector<MatrixElement>> decodeMatrix(std::string_view body) {
  auto doc = ParseAnswer(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The matrix answer must be a bare JSON array of elements, unlike directions, whose routes sit
  // under an object.
  if (!doc->is_array()) return core::Fail("answer is not a JSON array");
  AnswerReader r;
  std::vector<MatrixElement> out;
  eachObject(r, &doc->get_array(), "element", [&](const json::object& e) {
    MatrixElement m;
    m.origin = r.Integer(e, "originIndex");
    m.destination = r.Integer(e, "destinationIndex");
    m.seconds = ParseGoogleDuration(r.Text(e, "duration"));
    m.meters = r.Integer(e, "distanceMeters");
    // Any condition other than ROUTE_EXISTS, or none at all, leaves routeExists false. The
    // element's other fields are still read and kept.
    m.routeExists = r.Text(e, "condition") == "ROUTE_EXISTS";
    out.push_back(m);
  });
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

TransitStep transitStep(AnswerReader& r, const json::object& details) {
  TransitStep s;
  if (const auto* line = r.Object(details, "transitLine")) {
    if (const auto* vehicle = r.Object(*line, "vehicle")) s.mode = r.Text(*vehicle, "type");
    s.line = r.Text(*line, "name");
  }
  s.headsign = r.Text(details, "headsign");
  if (const auto* stops = r.Object(details, "stopDetails")) {
    if (const auto* from = r.Object(*stops, "departureStop")) s.fromStop = r.Text(*from, "name");
    if (const auto* to = r.Object(*stops, "arrivalStop")) s.toStop = r.Text(*to, "name");
    s.departure = r.Text(*stops, "departureTime");
    s.arrival = r.Text(*stops, "arrivalTime");
  }
  s.stopCount = r.Integer(details, "stopCount");
  return s;
}

// The steps of one leg: rides as they come, the walking (and anything else
// without transit details) between them summed into one "WALK" step.
void appendLegSteps(AnswerReader& r, const json::object& leg, std::vector<TransitStep>& out) {
  // For example, walks of 120 s and 45 s, then a ride, then a 30 s walk give WALK 3 min (165 s
  // rounded up), the ride, and WALK 1 min. A leg that starts with a ride gets no leading WALK.
  std::int64_t walkSeconds = 0;
  auto flushWalk = [&] {
    if (walkSeconds > 0) out.push_back({.mode = "WALK", .walkMin = CeilMinutes(walkSeconds)});
    walkSeconds = 0;
  };
  eachObject(r, r.Array(leg, "steps"), "step", [&](const json::object& step) {
    (void)r.Text(step, "travelMode");  // checked for its type only
    const json::object* details = r.Object(step, "transitDetails");
    if (!details) {
      // A step without transit details counts as walking whatever its travelMode says, and its
      // static duration is added to the pending walk.
      walkSeconds = saturatingAdd(walkSeconds, ParseGoogleDuration(r.Text(step, "staticDuration")));
      return;
    }
    // The pending walk is pushed before the ride so the steps stay in travel order.
    flushWalk();
    out.push_back(transitStep(r, *details));
  });
  flushWalk();
}

core::Result<std::vector<TransitRoute>> decodeRoutes(std::string_view body) {
  auto doc = ParseAnswer(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_object()) return core::Fail("answer is not a JSON object");
  AnswerReader r;
  std::vector<TransitRoute> out;
  eachObject(r, r.Array(doc->get_object(), "routes"), "route", [&](const json::object& route) {
    TransitRoute t;
    // Whole minutes by truncation: "125s" gives 2, while walking steps are rounded up through
    // CeilMinutes.
    t.durationMin = ParseGoogleDuration(r.Text(route, "duration")) / 60;
    t.distanceMeters = r.Integer(route, "distanceMeters");
    // All legs append to the same step list. appendLegSteps flushes its own pending walk, so a
    // walk ending one leg is never merged with one starting the next.
    eachObject(r, r.Array(route, "legs"), "leg", [&](const json::object& leg) { appendLegSteps(r, leg, t.steps); });
    out.push_back(std::move(t));
  });
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace

json::object ToJSON(const TransitStep& step) {
  json::object o{{"mode", step.mode}};
  for (const auto& [key, text] : {std::pair<std::string_view, const std::string*>{"line", &step.line},
                                  {"headsign", &step.headsign},
                                  {"from_stop", &step.fromStop},
                                  {"to_stop", &step.toStop},
                                  {"departure", &step.departure},
                                  {"arrival", &step.arrival}}) {
    // Empty texts are left out, and stop_count and walk_min appear only when non-zero, so a WALK
    // step writes just mode and walk_min.
    if (!text->empty()) o[key] = *text;
  }
  if (step.stopCount != 0) o["stop_count"] = step.stopCount;
  if (step.walkMin != 0) o["walk_min"] = step.walkMin;
  return o;
}

json::object ToJSON(const TransitRoute& route) {
  json::array steps;
  for (const auto& s : route.steps) steps.push_back(ToJSON(s));
  return {{"duration_min", route.durationMin}, {"distance_meters", route.distanceMeters}, {"steps", std::move(steps)}};
}

core::Result<std::vector<MatrixElement>> RouteMatrixMode(const RoutesAPI& api, std::string_view key,
                                                         std::span<const LatLng> points, std::string_view travelMode) {
  // The count is checked before any request is made, so an oversized list costs no call.
  if (points.size() > kRouteMatrixMaxPoints) {
    return core::Fail(fmt::format("route matrix supports at most {} points, got {}", kRouteMatrixMaxPoints, points.size()));
  }
  json::array waypoints;
  for (const auto& p : points) waypoints.push_back(json::object{{"waypoint", location(p)}});
  json::object body;
  // The same waypoints serve as origins and destinations: a copy goes to origins, then the array
  // is moved into destinations.
  body["origins"] = waypoints;
  body["destinations"] = std::move(waypoints);
  body["travelMode"] = travelMode;
  // Traffic-aware routing is requested only for driving; other modes send no routing preference.
  if (travelMode == "DRIVE") body["routingPreference"] = "TRAFFIC_AWARE";

  auto reply = post(api, key, kMatrixPath, kMatrixFieldMask, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) {
    return core::Fail(fmt::format("route matrix returned {}: {}", reply->status, core::FirstChars(reply->body, kErrorBodyChars)));
  }
  auto elements = decodeMatrix(reply->body);
  if (!elements) return core::Wrapped("route matrix decode", std::move(elements.error()));
  return elements;
}

core::Result<std::vector<TransitRoute>> TransitDirections(const RoutesAPI& api, std::string_view key,
                                                          std::string_view departure, LatLng origin,
                                                          LatLng destination) {
  json::object body;
  body["origin"] = location(origin);
  body["destination"] = location(destination);
  body["travelMode"] = "TRANSIT";
  // Alternatives are requested, so decodeRoutes may return several routes.
  body["computeAlternativeRoutes"] = true;
  if (!departure.empty()) body["departureTime"] = departure;

  auto reply = post(api, key, kDirectionsPath, kDirectionsFieldMask, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) {
    return core::Fail(
        fmt::format("transit directions returned {}: {}", reply->status, core::FirstChars(reply->body, kErrorBodyChars)));
  }
  auto routes = decodeRoutes(reply->body);
  if (!routes) return core::Wrapped("transit decode", std::move(routes.error()));
  return routes;
}

std::int64_t ParseGoogleDuration(std::string_view text) {
  if (text.ends_with('s')) text.remove_suffix(1);
  // An optional sign, then digits only, within 64 bits.
  bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  // After a '+', the next character must be a digit, because std::from_chars rejects '+' but
  // accepts '-'. So "+12s" gives 12, "+-5s" gives 0 and "-5s" gives -5.
  if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return 0;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Trailing text or overflow gives 0: "1.5s" stops at the dot, while "" and "s" were already
  // rejected as empty.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return seconds;
}

std::int64_t CeilMinutes(std::int64_t seconds) {
  // Near INT64_MAX, adding 59 would overflow, so the quotient plus one is returned instead.
  // Otherwise 61 s gives (61 + 59) / 60 = 2 min.
  if (seconds > std::numeric_limits<std::int64_t>::max() - 59) return seconds / 60 + 1;
  return (seconds + 59) / 60;
}

}  // namespace service
