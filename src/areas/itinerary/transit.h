// Legs between consecutive stops: how one gets from each stop of the
// itinerary to the next (on foot, by car, by bicycle or by public
// transport), computed with the Routes API and kept on the arriving stop
// as transit_from_prev.
//
// The stops run across days (the last of a day and the first of the next
// make a pair too) and are sent in windows of 25 points, consecutive
// windows sharing one stop, with one matrix call per window for driving
// and one for walking. A leg walks when that takes at most 18 minutes and
// drives otherwise; a stop's fixed mode wins. The service calls run one at
// a time; a failed call costs only the legs that needed it, which keep
// their earlier values.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "service/google_routes.h"

namespace areas::itinerary {

// The modes a request may fix a leg to; "auto" leaves it to the computation.
bool IsTransitMode(std::string_view mode);

struct TransitOutcome {
  std::int64_t updated = 0;  // legs stored
  bool enoughStops = true;   // false: fewer than two stops with a position, nothing asked
};

// Computes and stores the legs of the trip, and clears the leg of its
// first stop. Fails only when the stops cannot be read; every later
// failure is logged and costs the legs it touches.
core::Result<TransitOutcome> ComputeTripTransit(const database::Handle& db, std::string_view tripID,
                                                const service::RoutesAPI& api, std::string_view key);

}  // namespace areas::itinerary
