#include "areas/updates/update_handler.h"

namespace areas::updates {

core::Result<void> UpdateHandler::Status(http::Context& c) const {
  auto known = checker_.Status();
  checker_.Refresh();
  return c.JSON(200, known.ToJSON());
}

}  // namespace areas::updates
