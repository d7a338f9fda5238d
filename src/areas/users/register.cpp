/*
 * Mounts the user routes on one shared UserHandler. Listing, updating and the paid-API flag carry
 * the admin guard.
 */
#include "areas/users/register.h"

#include "areas/common/bind.h"
#include "areas/users/user_handler.h"
#include "middleware/guards.h"

namespace areas::users {

void Register(http::Group& api, const areas::Deps& deps) {
  auto users = std::make_shared<UserHandler>(deps.db);
  api.Get("/users", {middleware::RequireAdmin(), Bind(users, &UserHandler::List)});
  // Create, directory and delete have no route guard; their handlers check the caller's role
  // themselves.
  api.Post("/users", {Bind(users, &UserHandler::Create)});
  api.Get("/users/directory", {Bind(users, &UserHandler::Directory)});
  api.Put("/users/:id", {middleware::RequireAdmin(), Bind(users, &UserHandler::Update)});
  api.Put("/users/:id/paid-api", {middleware::RequireAdmin(), Bind(users, &UserHandler::SetAllowPaidAPI)});
  api.Delete("/users/:id", {Bind(users, &UserHandler::Delete)});
}

}  // namespace areas::users
