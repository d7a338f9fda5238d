#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::devices {

// /pairing/offer, /pairing/member-invite, the invites of /users/:id,
// /invites/*, /mcp-devices, /devices.
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::devices
