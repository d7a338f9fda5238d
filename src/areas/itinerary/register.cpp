#include "areas/itinerary/register.h"

#include "areas/common/bind.h"
#include "areas/itinerary/handlers.h"

namespace areas::itinerary {

void Register(http::Group& api, const Deps& deps) {
  auto etag = RepeatedRead(deps);
  auto slots = std::make_shared<TripSlotHandler>(deps.db);
  api.Post("/trips/:tripId/slots", {Bind(slots, &TripSlotHandler::Create)});
  api.Get("/trips/:tripId/slots", {etag, Bind(slots, &TripSlotHandler::List)});
  api.Put("/trips/:tripId/slots/:slotId", {Bind(slots, &TripSlotHandler::Update)});
  api.Delete("/trips/:tripId/slots/:slotId", {Bind(slots, &TripSlotHandler::Delete)});
  api.Post("/trips/:tripId/slots/:slotId/places", {Bind(slots, &TripSlotHandler::AddPlace)});

  auto places = std::make_shared<TripPlaceHandler>(deps.db);
  api.Get("/trips/:id/places", {etag, Bind(places, &TripPlaceHandler::ListPlaces)});
  api.Post("/trips/:id/places", {Bind(places, &TripPlaceHandler::AddPlace)});
  api.Put("/trips/:id/places/reorder", {Bind(places, &TripPlaceHandler::ReorderPlaces)});
  api.Put("/trips/:id/places/:placeId", {Bind(places, &TripPlaceHandler::UpdatePlace)});
  api.Delete("/trips/:id/places/:placeId", {Bind(places, &TripPlaceHandler::DeletePlace)});
}

}  // namespace areas::itinerary
