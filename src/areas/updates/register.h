#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::updates {

// GET /update-status, when there is an update checker; with the
// self-updater too, POST /self-update (admins) and GET /self-update/status.
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::updates
