// What the update checker knows, and the self-updater behind it, for the
// web client. Asking for the status also requests an early check, which
// runs on the checker's own thread: the answer never waits on the hub and
// shows what was known before. Starting an update only starts the
// updater's own thread; the download never runs on a worker.
#pragma once

#include "core/error.h"
#include "http/context.h"
#include "selfupdate/selfupdate.h"
#include "updatecheck/updatecheck.h"

namespace areas::updates {

class UpdateHandler {
 public:
  UpdateHandler(updatecheck::Checker& checker, selfupdate::Updater* updater) : checker_(checker), updater_(updater) {}

  core::Result<void> Status(http::Context& c) const;            // GET /api/update-status
  core::Result<void> SelfUpdate(http::Context& c) const;        // POST /api/self-update (admins)
  core::Result<void> SelfUpdateStatus(http::Context& c) const;  // GET /api/self-update/status

 private:
  updatecheck::Checker& checker_;
  selfupdate::Updater* updater_;
};

}  // namespace areas::updates
