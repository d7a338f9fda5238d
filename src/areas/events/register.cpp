/*
 * Wires the events endpoints onto the API group: one EventHandler, built from the deps' database
 * and clock, is shared by all six routes, and each route is bound to one of its methods.
 */
#include "areas/events/register.h"

#include "areas/common/bind.h"
#include "areas/events/event_handler.h"

namespace areas::events {

void Register(http::Group& api, const Deps& deps) {
  auto events = std::make_shared<EventHandler>(deps.db, deps.now);
  api.Get("/events", {Bind(events, &EventHandler::List)});
  api.Post("/events", {Bind(events, &EventHandler::Create)});
  api.Get("/events/matches", {Bind(events, &EventHandler::ListMatches)});
  api.Put("/events/:id", {Bind(events, &EventHandler::Update)});
  api.Delete("/events/:id", {Bind(events, &EventHandler::Delete)});
  api.Post("/events/:id/add-to-trip", {Bind(events, &EventHandler::AddToTrip)});
}

}  // namespace areas::events
