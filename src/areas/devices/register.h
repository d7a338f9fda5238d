#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::devices {

// /pairing/offer, /pairing/member-invite, /invites/*, /mcp-devices, /devices.
// (The two invite routes under /users sit with the users area.)
void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::devices
