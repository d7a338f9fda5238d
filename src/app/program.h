// The start both programs share: the configuration, the log file in the data
// folder, then the server; a server that cannot start is explained in the
// log and in the fatal dialog.
#pragma once

#include <memory>

#include "app/backend.h"
#include "config/config.h"
#include "core/error.h"
#include "logging/logger.h"

namespace app {

struct Program {
  config::Config cfg;
  logging::LogOutputs logs;
  std::unique_ptr<BackendCore> core;
};

// The started program; the error once it has been explained (the log file
// is closed by then, and the caller exits with status 1).
core::Result<Program> StartProgram();

}  // namespace app
