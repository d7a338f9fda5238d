#include "app/routes.h"

#include "areas/auth/register.h"
#include "areas/groups/register.h"
#include "areas/itinerary/register.h"
#include "areas/push/register.h"
#include "areas/todos/register.h"
#include "areas/trips/register.h"

namespace app {

void RegisterRoutes(http::Group& api, const areas::Deps& deps) {
  areas::auth::Register(api, deps);
  areas::trips::Register(api, deps);
  areas::todos::Register(api, deps);
  areas::itinerary::Register(api, deps);
  areas::groups::Register(api, deps);
  areas::push::Register(api, deps);
}

}  // namespace app
