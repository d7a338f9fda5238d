// startBackend: the composition root that assembles the server from the
// configuration, in a fixed order of steps.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "areas/common/deps.h"
#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/router.h"
#include "http/server.h"
#include "media/photo_service.h"
#include "persistence/persistence.h"
#include "selfupdate/selfupdate.h"
#include "service/media_collector.h"
#include "service/push.h"
#include "service/tasks.h"
#include "service/todo_reminders.h"
#include "storage/storage.h"
#include "tunnelprovision/tunnelprovision.h"
#include "updatecheck/updatecheck.h"

namespace app {

struct BackendCore {
  std::unique_ptr<config::Config> cfg;  // loaded once; outlives the router
  database::Db db;
  std::optional<persistence::InstanceLock> lock;  // held for the life of the process
  std::unique_ptr<storage::Storage> storage;     // the media store
  std::unique_ptr<media::PhotoService> photos;   // photo processing
  std::unique_ptr<service::PushService> push;
  std::unique_ptr<service::TodoReminderLoop> reminders;  // stops before the sender it uses
  std::unique_ptr<service::MediaCollector> collector;    // stops before the store it empties
  std::unique_ptr<updatecheck::Checker> update;          // stops after the router that reads it
  std::unique_ptr<selfupdate::Updater> updater;          // likewise
  std::unique_ptr<http::Router> router;
  std::unique_ptr<http::Server> server;
  // Its callback publishes the owner offer; it goes before the server its
  // relay hands visitors to.
  std::unique_ptr<tunnelprovision::Manager> tunnel;
  // Identity binding at start; it asks the tunnel to provision once bound,
  // so it ends before the tunnel goes.
  service::Tasks binding;
  // Ends when the listener stops: with an error when it could not listen.
  std::shared_future<core::Result<void>> listenerDone;
  std::thread listener;

  // Stops the listener, letting requests in flight finish within the grace
  // time, then the tunnel. Destroying the core also ends the background
  // tasks, hub calls in flight included.
  void Shutdown(std::chrono::milliseconds grace);
  ~BackendCore();
};

// The request chain every request passes (error handler, recovery, request
// logger, CORS) and /health.
void InstallPipeline(http::Router& router);

// The HTTP application: pipeline middleware, /health, the pair route, the
// authenticated /api group and its route table.
std::unique_ptr<http::Router> BuildRouter(const areas::Deps& deps);

// Called with the dialog text when start-up cannot go on; the default shows
// the fatal dialog and ends the process with status 1.
using FatalHandler = std::function<void(const std::string& text)>;
void ExitWithFatalDialog(const std::string& text);

// Completes the configuration from the settings store where the
// environment left it empty: public app URL, Google key, workspace name.
void resolveSettings(config::Config& cfg, const database::Handle& db);

// The media store the configuration asks for: the S3-compatible bucket when
// it has an access key, else the "media" folder in the data folder.
core::Result<std::unique_ptr<storage::Storage>> MakeStorage(const config::Config& cfg);

// Assembles and starts the server; the listener runs on its own thread.
core::Result<std::unique_ptr<BackendCore>> startBackend(const FatalHandler& fatal = ExitWithFatalDialog);

}  // namespace app
