#include <boost/json/object.hpp>
#include <chrono>
#include <thread>

#include "areas/common/fields.h"
#include "areas/lookups/util_handler.h"
#include "areas/places/store.h"
#include "core/text.h"
#include "logging/logger.h"
#include "middleware/auth.h"
#include "service/nominatim.h"
#include "service/places.h"

namespace areas::lookups {
namespace {

// The geocoder's usage policy: at most one request a second.
constexpr auto kPace = std::chrono::milliseconds(1100);

// The text cut to the most characters a stored line holds.
std::string storedLine(std::string_view text) { return std::string(core::FirstChars(text, MaxChars(Text::Line))); }

}  // namespace

core::Result<void> UtilHandler::BackfillPlaces(http::Context& c) const {
  // Each run walks every place at the geocoder's pace; a second one at the
  // same time would only double the requests.
  if (backfilling_->exchange(true)) return core::HttpFail(409, "a backfill is already running");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{*backfilling_};

  auto places = places::UnlocatedPlaces(db_, middleware::UserID(c));
  if (!places) return core::HttpFail(500, "failed to load places", std::move(places.error()));
  if (places->empty()) return c.JSON(200, boost::json::object{{"message", "no places to backfill"}, {"count", 0}});

  fetch::OutboundRule rule{.allowPrivate = cfg_.FetchAllowPrivate};
  std::int64_t count = 0;
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const auto& place : *places) {
    if (last) std::this_thread::sleep_until(*last + kPace);
    last = std::chrono::steady_clock::now();
    auto at = service::NominatimReverse(cfg_.NominatimBaseURL, place.lat, place.lng, rule);
    if (!at || at->country.empty()) continue;
    auto changed = service::FillPlaceLocation(db_, place.id, storedLine(at->country), storedLine(at->city),
                                              storedLine(at->displayName));
    if (!changed) {
      // One place that cannot be written does not stop the others.
      logging::Warn("backfill: failed to update place", {{"place_id", place.id}, {"error", changed.error()}});
      continue;
    }
    count += *changed;
  }
  return c.JSON(200, boost::json::object{{"message", "backfill complete"}, {"count", count}});
}

}  // namespace areas::lookups
