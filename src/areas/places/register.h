// The places area: saved places and their reactions under /api/places.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::places {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::places
