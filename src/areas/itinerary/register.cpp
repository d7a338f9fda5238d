/*
 * Wires the itinerary routes onto the API group. It builds three handler objects once from the
 * shared dependencies, and Bind shares each one across its routes. The two GET list routes share
 * one middleware instance built by RepeatedRead. The whole-trip transit POST also runs behind
 * CallsOutside and RequirePaidAPI, while the single-segment transit POST has neither.
 */
#include "areas/itinerary/register.h"

#include "areas/common/bind.h"
#include "areas/itinerary/handlers.h"
#include "middleware/guards.h"

namespace areas::itinerary {

void Register(http::Group& api, const Deps& deps) {
  auto etag = RepeatedRead(deps);
  // One handler instance serves all five slot routes, so any state it holds is shared between
  // them.
  auto blocks = std::make_shared<TripSlotHandler>(deps.db);
  api.Post("/trips/:id/slots", {Bind(blocks, &TripSlotHandler::Create)});
  api.Get("/trips/:id/slots", {etag, Bind(blocks, &TripSlotHandler::List)});
  api.Put("/trips/:id/slots/:blockId", {Bind(blocks, &TripSlotHandler::Update)});
  api.Delete("/trips/:id/slots/:blockId", {Bind(blocks, &TripSlotHandler::Delete)});
  api.Post("/trips/:id/slots/:blockId/places", {Bind(blocks, &TripSlotHandler::AddPlace)});

  auto stops = std::make_shared<TripPlaceHandler>(deps.db);
  api.Get("/trips/:id/places", {etag, Bind(stops, &TripPlaceHandler::ListPlaces)});
  api.Post("/trips/:id/places", {Bind(stops, &TripPlaceHandler::AddPlace)});
  // This is registered ahead of the PUT on :stopId, whose pattern would also match the literal
  // segment "reorder".
  api.Put("/trips/:id/places/reorder", {Bind(stops, &TripPlaceHandler::ReorderPlaces)});
  api.Put("/trips/:id/places/:stopId", {Bind(stops, &TripPlaceHandler::UpdatePlace)});
  api.Delete("/trips/:id/places/:stopId", {Bind(stops, &TripPlaceHandler::DeletePlace)});

  auto transit = std::make_shared<TransitHandler>(deps.db, deps.cfg);
  api.Post("/trips/:id/transit",
           {http::CallsOutside(), middleware::RequirePaidAPI(), Bind(transit, &TransitHandler::ComputeTransit)});
  api.Post("/trips/:id/transit/segment", {Bind(transit, &TransitHandler::ComputeSegmentTransit)});
}

}  // namespace areas::itinerary
