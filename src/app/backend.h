// startBackend: the composition root that assembles the server from the
// configuration, in a fixed order of steps.
#pragma once

#include <future>
#include <memory>
#include <thread>

#include "config/config.h"
#include "core/error.h"
#include "http/router.h"
#include "http/server.h"

namespace app {

struct BackendCore {
  std::shared_ptr<config::Config> cfg;
  std::unique_ptr<http::Router> router;
  std::unique_ptr<http::Server> server;
  // Ends when the listener stops: with an error when it could not listen.
  std::shared_future<core::Result<void>> listenerDone;
  std::thread listener;

  // Stops the listener, letting requests in flight finish within the grace time.
  void Shutdown(std::chrono::milliseconds grace);
  ~BackendCore();
};

// The HTTP application: pipeline middleware and every route.
std::unique_ptr<http::Router> BuildRouter(const config::Config& cfg);

// Assembles and starts the server; the listener runs on its own thread.
core::Result<std::unique_ptr<BackendCore>> startBackend();
// The same with a configuration already loaded (tests).
core::Result<std::unique_ptr<BackendCore>> startBackend(config::Config cfg);

}  // namespace app
