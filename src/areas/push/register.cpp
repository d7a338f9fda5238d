/*
 * Builds the push handlers from the shared dependencies and mounts their routes. The
 * test-notification route exists only when deps.push is set. Both subscription routes sit behind
 * the RequireHumanDevice guard.
 */
#include "areas/push/register.h"

#include "areas/common/bind.h"
#include "areas/push/push_handler.h"
#include "middleware/guards.h"

namespace areas::push {

void Register(http::Group& api, const areas::Deps& deps) {
  auto push = std::make_shared<PushHandler>(deps.db, deps.cfg);
  if (deps.push) {
    auto notifications = std::make_shared<NotificationHandler>(*deps.push);
    api.Post("/notifications/test", {http::CallsOutside(), Bind(notifications, &NotificationHandler::Test)});
  }
  api.Get("/push/vapid-key", {Bind(push, &PushHandler::VAPIDKey)});
  // AI connections have no browser to push to.
  api.Use("/push/subscriptions", middleware::RequireHumanDevice());
  api.Post("/push/subscriptions", {Bind(push, &PushHandler::Subscribe)});
  api.Delete("/push/subscriptions", {Bind(push, &PushHandler::Unsubscribe)});
}

}  // namespace areas::push
