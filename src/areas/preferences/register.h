/*
 * Declares the hook that mounts the preference routes.
 */
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::preferences {

void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::preferences
