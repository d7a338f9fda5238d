/*
 * Builds one PlaceHandler and one InteractionHandler and binds every /places route to one of their
 * methods. The index setup runs once here, and its result goes to the place handler together with
 * the database, config, clock and a photo client.
 */
#include "areas/places/register.h"

#include "areas/common/bind.h"
#include "areas/places/interaction_handler.h"
#include "areas/places/place_handler.h"
#include "areas/places/text_index.h"
#include "middleware/guards.h"

namespace areas::places {

void Register(http::Group& api, const Deps& deps) {
  // EnsureIndexes runs at registration, before any request, so the handler only ever sees indexes
  // that are already in place.
  auto places = std::make_shared<PlaceHandler>(deps.db, EnsureIndexes(deps.db), deps.cfg, deps.now,
                                               std::make_shared<service::PlacePhotoClient>());
  auto reactions = std::make_shared<InteractionHandler>(deps.db);

  api.Get("/places", {Bind(places, &PlaceHandler::List)});
  api.Post("/places", {Bind(places, &PlaceHandler::Create)});
  api.Get("/places/filters", {Bind(places, &PlaceHandler::Filters)});
  api.Get("/places/nearby", {Bind(places, &PlaceHandler::GetNearby)});
  api.Get("/places/bounds", {Bind(places, &PlaceHandler::GetInBounds)});
  // Only the photo route adds CallsOutside and RequireHumanDevice ahead of its handler.
  api.Get("/places/:id/photo", {http::CallsOutside(), middleware::RequireHumanDevice(), Bind(places, &PlaceHandler::ServePhoto)});
  api.Get("/places/:id", {Bind(places, &PlaceHandler::Get)});
  api.Put("/places/:id", {Bind(places, &PlaceHandler::Update)});
  api.Delete("/places/:id", {Bind(places, &PlaceHandler::Delete)});
  api.Put("/places/:id/archive", {Bind(places, &PlaceHandler::Archive)});
  api.Put("/places/:id/unarchive", {Bind(places, &PlaceHandler::Unarchive)});
  api.Post("/places/:id/reactions", {Bind(reactions, &InteractionHandler::CreateReaction)});
  api.Get("/places/:id/reactions", {Bind(reactions, &InteractionHandler::GetReactions)});
  api.Delete("/places/:id/reactions", {Bind(reactions, &InteractionHandler::DeleteReaction)});
}

}  // namespace areas::places
