/*
 * Fills the authenticated /api group with each area's routes in one fixed sequence. The web client
 * is mounted separately, on the router itself.
 */
#include "app/routes.h"

#include "areas/admin_settings/register.h"
#include "areas/albums/register.h"
#include "areas/auth/register.h"
#include "areas/devices/register.h"
#include "areas/events/register.h"
#include "areas/groups/register.h"
#include "areas/inbox/register.h"
#include "areas/itinerary/register.h"
#include "areas/lookups/register.h"
#include "areas/photos/register.h"
#include "areas/places/register.h"
#include "areas/preferences/register.h"
#include "areas/push/register.h"
#include "areas/todos/register.h"
#include "areas/trips/register.h"
#include "areas/updates/register.h"
#include "areas/users/register.h"
#include "webui/webui.h"

namespace app {

// Each area adds its own routes to the same group with the same dependencies. The sequence here is
// the order routes are registered.
void RegisterRoutes(http::Group& api, const areas::Deps& deps) {
  areas::auth::Register(api, deps);
  areas::updates::Register(api, deps);
  areas::users::Register(api, deps);
  areas::admin_settings::Register(api, deps);
  areas::trips::Register(api, deps);
  areas::todos::Register(api, deps);
  areas::itinerary::Register(api, deps);
  areas::places::Register(api, deps);
  areas::lookups::Register(api, deps);
  areas::photos::Register(api, deps);
  areas::albums::Register(api, deps);
  areas::events::Register(api, deps);
  areas::inbox::Register(api, deps);
  areas::preferences::Register(api, deps);
  areas::push::Register(api, deps);
  areas::devices::Register(api, deps);
  areas::groups::Register(api, deps);
}

// Last of all: the web client takes every path the API left.
// A media store with a public address serves videos to the page itself.
void RegisterWebClient(http::Router& router, const config::Config& cfg) { webui::Register(router, {cfg.R2PublicURL}); }

}  // namespace app
