#include "app/backend.h"

#include "logging/logger.h"
#include "middleware/pipeline.h"

namespace app {

namespace {

http::ServerOptions serverOptions() {
  http::ServerOptions o;
  o.bodyLimit = http::kDefaultBodyLimit;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  o.ioThreads = std::min(cores, 4u);
  // Handlers block on the database and outgoing calls; keep a few per core.
  o.workerThreads = std::max(8u, cores * 4);
  return o;
}

void startListener(BackendCore& core) {
  const config::Config& cfg = *core.cfg;
  std::string addr = cfg.ListenAddr();
  logging::Info("desktop: dev HTTP listen enabled", {{"addr", addr}});
  core.server = std::make_unique<http::Server>(*core.router, serverOptions());
  std::promise<core::Result<void>> done;
  core.listenerDone = done.get_future().share();
  auto listened = core.server->Listen(cfg.BindAddr, cfg.Port);
  if (!listened) {
    logging::Error("desktop: http listen failed", {{"error", listened.error()}});
    done.set_value(listened);
    return;
  }
  core.listener = std::thread([server = core.server.get(), done = std::move(done)]() mutable {
    auto result = server->Run();
    if (!result) logging::Error("desktop: http listen failed", {{"error", result.error()}});
    done.set_value(std::move(result));
  });
}

}  // namespace

void BackendCore::Shutdown(std::chrono::milliseconds grace) {
  if (server) server->Shutdown(grace);
  if (listener.joinable()) listener.join();
}

BackendCore::~BackendCore() { Shutdown(std::chrono::milliseconds(0)); }

std::unique_ptr<http::Router> BuildRouter(const config::Config& cfg) {
  (void)cfg;
  auto router = std::make_unique<http::Router>();
  router->SetErrorHandler(middleware::ErrorHandler);
  router->Use(middleware::Recovery());
  router->Use(middleware::RequestLogger());
  router->Use(middleware::CORS());

  router->Get("/health", {[](http::Context& c) { return c.RawJSON(200, R"({"status":"ok"})"); }});
  return router;
}

core::Result<std::unique_ptr<BackendCore>> startBackend() { return startBackend(config::Load()); }

core::Result<std::unique_ptr<BackendCore>> startBackend(config::Config cfg) {
  auto core = std::make_unique<BackendCore>();
  core->cfg = std::make_shared<config::Config>(std::move(cfg));
  core->router = BuildRouter(*core->cfg);
  startListener(*core);
  return core;
}

}  // namespace app
