// Web push: the VAPID key, device subscriptions and the test notification.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace areas::push {

void Register(http::Group& api, const areas::Deps& deps);

}  // namespace areas::push
