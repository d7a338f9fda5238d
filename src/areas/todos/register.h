// The to-do list of a trip.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::todos {

void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::todos
