// The albums area: a group's albums, their photos and their trips.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::albums {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::albums
