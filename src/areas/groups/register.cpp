/*
 * Wires the eight group routes to one shared GroupHandler through Bind. Only the member listing
 * passes through RequireHumanDevice before its handler.
 */
#include "areas/groups/register.h"

#include "areas/common/bind.h"
#include "areas/groups/group_handler.h"
#include "middleware/guards.h"

namespace areas::groups {

void Register(http::Group& api, const Deps& deps) {
  auto h = std::make_shared<GroupHandler>(deps.db);
  api.Post("/groups", {Bind(h, &GroupHandler::Create)});
  api.Get("/groups", {Bind(h, &GroupHandler::List)});
  api.Delete("/groups/:id", {Bind(h, &GroupHandler::Delete)});
  // The human-device guard runs before ListMembers and applies to this route alone.
  api.Get("/groups/:id/members", {middleware::RequireHumanDevice(), Bind(h, &GroupHandler::ListMembers)});
  api.Post("/groups/:id/members", {Bind(h, &GroupHandler::AddMember)});
  api.Delete("/groups/:id/members/:userId", {Bind(h, &GroupHandler::RemoveMember)});
  api.Get("/groups/:id/messages", {Bind(h, &GroupHandler::ListMessages)});
  api.Post("/groups/:id/messages", {Bind(h, &GroupHandler::CreateMessage)});
}

}  // namespace areas::groups
