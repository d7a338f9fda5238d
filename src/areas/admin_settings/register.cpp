/*
 * Mounts one shared admin settings handler under /admin/settings. The admin guard is installed on
 * the group before its GET and PUT routes are added.
 */
#include "areas/admin_settings/register.h"

#include "areas/admin_settings/admin_settings_handler.h"
#include "areas/common/bind.h"
#include "middleware/guards.h"

namespace areas::admin_settings {

void Register(http::Group& api, const areas::Deps& deps) {
  auto h = std::make_shared<AdminSettingsHandler>(deps.db, deps.cfg);
  http::Group settings = api.MakeGroup("/admin/settings");
  settings.Use(middleware::RequireAdmin());
  settings.Get("", {Bind(h, &AdminSettingsHandler::Get)});
  settings.Put("", {Bind(h, &AdminSettingsHandler::Update)});
}

}  // namespace areas::admin_settings
