/*
 * Builds the /api route table. One handler object per class is created and shared by all of that
 * class's routes. Each route gets a chain of handlers, and a middleware at its head, such as the
 * guard on the group roster, must call c.Next() to reach the bound method.
 */
#include "handler/routes.h"

#include "handler/group_handler.h"
#include "handler/trip_handler.h"
#include "middleware/guards.h"

namespace handler {
namespace {

// Binds a handler method to a shared handler object.
template <class H>
http::Handler bind(std::shared_ptr<H> h, core::Result<void> (H::*method)(http::Context&) const) {
  // The lambda owns a copy of the shared_ptr, so the handler object lives as long as any
  // registered route, and every copy of the std::function shares that object.
  return [h = std::move(h), method](http::Context& c) { return ((*h).*method)(c); };
}

}  // namespace

void RegisterRoutes(http::Group& api, database::Db db, std::shared_ptr<const config::Config> cfg) {
  auto trips = std::make_shared<TripHandler>(db, cfg);
  auto slots = std::make_shared<TripSlotHandler>(db);
  auto groups = std::make_shared<GroupHandler>(db, cfg);

  api.Get("/trips", {bind(trips, &TripHandler::List)});
  api.Post("/trips", {bind(trips, &TripHandler::Create)});
  api.Get("/trips/:id", {bind(trips, &TripHandler::Get)});
  api.Put("/trips/:id", {bind(trips, &TripHandler::Update)});
  api.Delete("/trips/:id", {bind(trips, &TripHandler::Delete)});
  api.Get("/trips/:id/members", {bind(trips, &TripHandler::ListMembers)});
  api.Post("/trips/:id/members", {bind(trips, &TripHandler::InviteMember)});
  api.Delete("/trips/:id/members/:userId", {bind(trips, &TripHandler::RemoveMember)});
  // Slot routes name the trip :tripId, not :id, so TripSlotHandler must read Param("tripId");
  // Param of a name the route lacks returns an empty string.
  api.Post("/trips/:tripId/slots", {bind(slots, &TripSlotHandler::Create)});
  api.Get("/trips/:tripId/slots", {bind(slots, &TripSlotHandler::List)});
  api.Put("/trips/:tripId/slots/:slotId", {bind(slots, &TripSlotHandler::Update)});
  api.Delete("/trips/:tripId/slots/:slotId", {bind(slots, &TripSlotHandler::Delete)});
  api.Post("/trips/:tripId/slots/:slotId/places", {bind(slots, &TripSlotHandler::AddPlace)});
  api.Get("/trips/:id/places", {bind(trips, &TripHandler::ListPlaces)});
  api.Post("/trips/:id/places", {bind(trips, &TripHandler::AddPlace)});
  // Registered ahead of /trips/:id/places/:placeId so that PUT .../places/reorder reaches
  // ReorderPlaces rather than UpdatePlace with placeId "reorder".
  api.Put("/trips/:id/places/reorder", {bind(trips, &TripHandler::ReorderPlaces)});
  api.Put("/trips/:id/places/:placeId", {bind(trips, &TripHandler::UpdatePlace)});
  api.Delete("/trips/:id/places/:placeId", {bind(trips, &TripHandler::DeletePlace)});

  api.Post("/groups", {bind(groups, &GroupHandler::Create)});
  api.Get("/groups", {bind(groups, &GroupHandler::List)});
  api.Delete("/groups/:id", {bind(groups, &GroupHandler::Delete)});
  api.Get("/groups/:id/members", {middleware::RequireHumanDevice(), bind(groups, &GroupHandler::ListMembers)});
  api.Post("/groups/:id/members", {bind(groups, &GroupHandler::AddMember)});
  api.Delete("/groups/:id/members/:userId", {bind(groups, &GroupHandler::RemoveMember)});
  api.Get("/groups/:id/messages", {bind(groups, &GroupHandler::ListMessages)});
  api.Post("/groups/:id/messages", {bind(groups, &GroupHandler::CreateMessage)});
}

}  // namespace handler
