// The route table of the authenticated /api group.
#pragma once

#include <memory>

#include "config/config.h"
#include "database/database.h"
#include "http/router.h"

namespace handler {

// Registers every /api route after authentication, in table order: literal
// paths before the parameter paths they compete with.
void RegisterRoutes(http::Group& api, database::Db db, std::shared_ptr<const config::Config> cfg);

}  // namespace handler
