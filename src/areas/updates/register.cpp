/*
 * Mounts the update routes, all bound to one shared UpdateHandler; without an update checker none
 * are mounted.
 */
#include "areas/updates/register.h"

#include "areas/common/bind.h"
#include "areas/updates/update_handler.h"
#include "middleware/guards.h"

namespace areas::updates {

void Register(http::Group& api, const areas::Deps& deps) {
  if (!deps.update) return;
  auto h = std::make_shared<UpdateHandler>(*deps.update, deps.updater);
  api.Get("/update-status", {Bind(h, &UpdateHandler::Status)});
  // The self-update routes dereference the updater, so they are mounted only when it is set.
  if (!deps.updater) return;
  api.Post("/self-update", {middleware::RequireAdmin(), Bind(h, &UpdateHandler::SelfUpdate)});
  api.Get("/self-update/status", {Bind(h, &UpdateHandler::SelfUpdateStatus)});
}

}  // namespace areas::updates
