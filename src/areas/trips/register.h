// The trips area: trips and their members, a trip's timeline, and a trip
// carried as one document (export and import).
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::trips {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::trips
