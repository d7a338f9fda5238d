/*
 * Wires one shared PreferenceHandler, built over the app database, to the GET and PUT preference
 * routes.
 */
#include "areas/preferences/register.h"

#include "areas/common/bind.h"
#include "areas/preferences/preference_handler.h"

namespace areas::preferences {

void Register(http::Group& api, const areas::Deps& deps) {
  auto h = std::make_shared<PreferenceHandler>(deps.db);
  api.Get("/preferences", {Bind(h, &PreferenceHandler::Get)});
  api.Put("/preferences", {Bind(h, &PreferenceHandler::Update)});
}

}  // namespace areas::preferences
