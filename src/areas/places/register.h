// The places area: saved places and their reactions under /api/places.
// Registering makes the indexes its reads need that are missing
// (text_index.h).
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::places {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::places
