// The events area: shared events and their matching to trips under /api/events.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::events {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::events
