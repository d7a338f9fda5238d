#include "areas/users/register.h"

#include "areas/common/bind.h"
#include "areas/devices/device_handler.h"
#include "areas/users/user_handler.h"
#include "middleware/guards.h"

namespace areas::users {

void Register(http::Group& api, const areas::Deps& deps) {
  auto users = std::make_shared<UserHandler>(deps.db);
  auto invites = std::make_shared<devices::DeviceHandler>(deps.db, deps.cfg, deps.now);
  api.Get("/users", {middleware::RequireAdmin(), Bind(users, &UserHandler::List)});
  api.Post("/users", {Bind(users, &UserHandler::Create)});
  api.Get("/users/directory", {Bind(users, &UserHandler::Directory)});
  api.Put("/users/:id", {middleware::RequireAdmin(), Bind(users, &UserHandler::Update)});
  api.Post("/users/:id/invite", {Bind(invites, &devices::DeviceHandler::RegenerateInvite)});
  api.Post("/users/:id/reset-invite", {Bind(invites, &devices::DeviceHandler::ResetInvite)});
  api.Put("/users/:id/paid-api", {middleware::RequireAdmin(), Bind(users, &UserHandler::SetAllowPaidAPI)});
  api.Delete("/users/:id", {Bind(users, &UserHandler::Delete)});
}

}  // namespace areas::users
