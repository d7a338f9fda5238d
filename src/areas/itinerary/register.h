// The itinerary area: a trip's stops on days, in blocks and on the
// shortlist, and its blocks.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::itinerary {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::itinerary
