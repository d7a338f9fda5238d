// The route table of the authenticated /api group: the areas in order.
#pragma once

#include "areas/common/deps.h"
#include "http/router.h"

namespace app {

// Registers every area's /api routes after authentication, in table order.
void RegisterRoutes(http::Group& api, const areas::Deps& deps);

// Mounts the web client on every path outside /api; registered after all API routes.
void RegisterWebClient(http::Router& router, const config::Config& cfg);

}  // namespace app
