#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::users {

// /users and its sub-routes, the invite routes of the devices area included.
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::users
