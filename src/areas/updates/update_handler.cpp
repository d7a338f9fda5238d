/*
 * Answers the update routes from the current state of the checker and the updater; none of these
 * handlers waits for a check or a download to finish.
 */
#include "areas/updates/update_handler.h"

#include <boost/json/object.hpp>

namespace areas::updates {

core::Result<void> UpdateHandler::Status(http::Context& c) const {
  // Read before Refresh, so the reply shows what was known before this request asked for an early
  // check.
  auto known = checker_.Status();
  checker_.Refresh();
  return c.JSON(200, known.ToJSON());
}

core::Result<void> UpdateHandler::SelfUpdate(http::Context& c) const {
  if (!checker_.Status().UpdateAvailable) return core::HttpFail(409, "already up to date");
  updater_->Start();  // a no-op while an attempt runs
  return c.JSON(200, boost::json::object{{"status", "started"}});
}

core::Result<void> UpdateHandler::SelfUpdateStatus(http::Context& c) const {
  return c.JSON(200, updater_->state().ToJSON());
}

}  // namespace areas::updates
