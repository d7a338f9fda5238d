// What the update checker knows, for the web client. Asking also requests
// an early check, which runs on the checker's own thread: the answer never
// waits on the hub and shows what was known before.
#pragma once

#include "core/error.h"
#include "http/context.h"
#include "updatecheck/updatecheck.h"

namespace areas::updates {

class UpdateHandler {
 public:
  explicit UpdateHandler(updatecheck::Checker& checker) : checker_(checker) {}

  core::Result<void> Status(http::Context& c) const;  // GET /api/update-status

 private:
  updatecheck::Checker& checker_;
};

}  // namespace areas::updates
