// The inbox area: each user's saved links and notes under /api/inbox.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::inbox {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::inbox
