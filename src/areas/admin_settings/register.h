#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::admin_settings {

// /admin/settings, admins only for every path under it.
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::admin_settings
