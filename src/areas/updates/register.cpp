#include "areas/updates/register.h"

#include "areas/common/bind.h"
#include "areas/updates/update_handler.h"

namespace areas::updates {

void Register(http::Group& api, const areas::Deps& deps) {
  if (!deps.update) return;
  auto h = std::make_shared<UpdateHandler>(*deps.update);
  api.Get("/update-status", {Bind(h, &UpdateHandler::Status)});
}

}  // namespace areas::updates
