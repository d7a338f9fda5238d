// The lookups area: finding places and ways between them with outside
// services (shared map links, place search, routes) under /api.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::lookups {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::lookups
