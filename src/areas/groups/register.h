// The groups area: circles of people that own trips and places, their
// rosters and chat.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::groups {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::groups
