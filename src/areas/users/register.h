#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::users {

// /users and its sub-routes (the two invite routes under /users/:id sit
// with the devices area).
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::users
