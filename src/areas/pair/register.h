#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::pair {

// POST /api/pair on the application itself, ahead of the authenticated
// /api group, behind a limiter of 10 requests per client address a minute.
void RegisterPairRoute(http::Router& router, const areas::Deps& deps);

}  // namespace areas::pair
