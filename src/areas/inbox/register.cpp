/*
 * Registers the four inbox routes on one InboxHandler built from the database and clock in deps.
 */
#include "areas/inbox/register.h"

#include "areas/common/bind.h"
#include "areas/inbox/inbox_handler.h"

namespace areas::inbox {

void Register(http::Group& api, const Deps& deps) {
  auto inbox = std::make_shared<InboxHandler>(deps.db, deps.now);
  api.Post("/inbox", {Bind(inbox, &InboxHandler::Create)});
  api.Get("/inbox", {Bind(inbox, &InboxHandler::List)});
  api.Put("/inbox/:id", {Bind(inbox, &InboxHandler::Update)});
  api.Delete("/inbox/:id", {Bind(inbox, &InboxHandler::Delete)});
}

}  // namespace areas::inbox
