/*
 * Starts the program in a fixed order: configuration, then the log file in the data folder, then
 * the backend core. If the core fails, the error is logged, shown in the fatal dialog, and
 * returned once the log is closed.
 */
#include "app/program.h"

#include "logging/fatal.h"

namespace app {

core::Result<Program> StartProgram() {
  Program p{.cfg = config::Load()};
  // Logging starts before the backend, so a failure inside startBackend still reaches the log
  // file.
  p.logs = logging::startLogging(p.cfg.DataDir);
  logging::Info("wanderkin starting", {{"data_dir", p.cfg.DataDir}, {"log", p.logs.path}});
  auto started = startBackend();
  if (!started) {
    logging::Error("failed to start backend core", {{"error", started.error()}});
    logging::showFatalDialog("Wanderkin failed to start", logging::startupFailureText(started.error(), p.cfg.DataDir));
    p.logs.close();
    return std::unexpected(std::move(started.error()));
  }
  p.core = std::move(*started);
  return p;
}

}  // namespace app
