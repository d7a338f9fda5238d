// The photos area: trip photos and videos, the photo list, one photo's
// changes and its files.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::photos {

void Register(http::Group& api, const Deps& deps);

}  // namespace areas::photos
