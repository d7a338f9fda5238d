/*
 * Starts the desktop backend in a fixed order: load config, take the data directory lock when
 * needed, open the database, then read settings, secrets and keys from it, build storage and
 * background services, the router and a listener thread, and finally the managed tunnel and
 * identity binding. BackendCore owns all of these, and its Shutdown stops the tunnel, then the
 * server, then joins the listener thread. The database must come before anything that reads
 * settings, and the listener before the tunnel, which dials the running server. Failures up to the
 * session secret call the fatal handler and return the error; later ones only log or return.
 */
#include "app/backend.h"

#include <cstdlib>

#include "app/routes.h"
#include "areas/pair/register.h"
#include "config/settings_store.h"
#include "identitybind/identitybind.h"
#include "logging/fatal.h"
#include "logging/logger.h"
#include "mediasign/mediasign.h"
#include "middleware/auth.h"
#include "middleware/compress.h"
#include "middleware/pipeline.h"
#include "middleware/read_memo.h"
#include "ownerinvite/ownerinvite.h"
#include "pairing/pairing.h"
#include "service/users.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "storage/local_storage.h"
#include "storage/r2_storage.h"
#include "vapidkeys/vapidkeys.h"

namespace app {

namespace {

constexpr const char* kFatalTitle = "Wanderkin failed to start";
constexpr const char* kNoSessionSecretText =
    "Could not create the key that keeps your data private.\n\n"
    "Make sure the Wanderkin data folder is writable, then start it again.";

http::ServerOptions serverOptions(const config::Config& cfg) {
  http::ServerOptions o;
  o.bodyLimit = http::kDefaultBodyLimit;
  o.failureHeaders = middleware::CORSAnswerHeaders();
  o.trustedProxies = cfg.TrustedProxies;
  // Large bodies go to unnamed files beside the database, not to memory.
  o.spoolDir = cfg.DataDir.empty() ? std::string("./data") : cfg.DataDir;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // At least 1 and at most 4, e.g. 16 cores give 4 I/O threads and 2 cores give 2.
  o.ioThreads = std::min(cores, 4u);
  // Handlers block on the database and outgoing calls; keep a few per core.
  o.workerThreads = std::max(8u, cores * 4);
  // The heap is kept between requests (see main); after a flood of
  // connections it goes back.
  o.afterSurge = platform::ReleaseFreeMemory;
  return o;
}

void startListener(BackendCore& core) {
  const config::Config& cfg = *core.cfg;
  std::string addr = cfg.ListenAddr();
  logging::Info("desktop: dev HTTP listen enabled", {{"addr", addr}});
  // A flood of connections must find the cap (below this limit) before the
  // process runs out of descriptors.
  if (auto limit = platform::RaiseOpenFilesLimit(); !limit) {
    logging::Warn("desktop: open files limit unchanged", {{"error", limit.error()}});
  } else {
    logging::Info("desktop: open files limit", {{"limit", *limit}, {"max_connections", http::DefaultMaxConnections()}});
  }
  core.server = std::make_unique<http::Server>(*core.router, serverOptions(cfg));
  // The shared future reports how listening ended: set at once when Listen fails, or by the
  // listener thread when Run returns.
  std::promise<core::Result<void>> done;
  core.listenerDone = done.get_future().share();
  auto listened = core.server->Listen(cfg.BindAddr, cfg.Port);
  if (!listened) {
    logging::Error("desktop: http listen failed", {{"error", listened.error()}});
    done.set_value(listened);
    return;
  }
  // mutable lets the moved-in promise be set from inside the thread; the raw server pointer stays
  // valid because core owns the server and joins this thread in Shutdown.
  core.listener = std::thread([server = core.server.get(), done = std::move(done)]() mutable {
    auto result = server->Run();
    if (!result) logging::Error("desktop: http listen failed", {{"error", result.error()}});
    done.set_value(std::move(result));
  });
}

}  // namespace

void resolveSettings(config::Config& cfg, const database::Handle& db) {
  // Each value stored in the database replaces the config one, which is passed as the fallback.
  cfg.PublicAppURL = config::ResolveSetting(&db, "public_app_url", cfg.PublicAppURL);
  cfg.GooglePlacesKey.Set(config::ResolveSetting(&db, "google_places_api_key", cfg.GooglePlacesKey.Get()));
  cfg.WorkspaceName.Set(config::ResolveSetting(&db, "workspace_name", cfg.WorkspaceName.Get()));
}

void ExitWithFatalDialog(const std::string& text) {
  logging::showFatalDialog(kFatalTitle, text);
  std::exit(1);
}

void BackendCore::Shutdown(std::chrono::milliseconds grace) {
  // No new visitors through the tunnel while the last requests finish.
  if (tunnel) tunnel->Stop();
  // The listener thread is joined only after the server shutdown makes Run return; a second call
  // finds it already joined.
  if (server) server->Shutdown(grace);
  if (listener.joinable()) listener.join();
}

// Destruction shuts down with no grace for requests in flight.
BackendCore::~BackendCore() { Shutdown(std::chrono::milliseconds(0)); }

void InstallPipeline(http::Router& router) {
  // Middleware runs in the order added; /health sits on the router itself, outside the /api
  // group's compression and auth.
  router.SetErrorHandler(middleware::ErrorHandler);
  router.Use(middleware::Recovery());
  router.Use(middleware::RequestLogger());
  router.Use(middleware::CORS());
  router.Get("/health", {http::Quick([](http::Context& c) { return c.RawJSON(200, R"({"status":"ok"})"); })});
}

std::unique_ptr<http::Router> BuildRouter(const areas::Deps& deps) {
  auto router = std::make_unique<http::Router>();
  InstallPipeline(*router);
  // Ahead of the /api group: redeeming a code needs no credentials.
  areas::pair::RegisterPairRoute(*router, deps);

  // Everything that RegisterRoutes adds lives under /api, behind compression and then auth.
  http::Group api = router->MakeGroup("/api");
  api.Use(middleware::CompressAnswers());
  api.Use(middleware::Auth(deps.cfg, deps.db, deps.now));
  RegisterRoutes(api, deps);
  RegisterWebClient(*router, deps.cfg);
  return router;
}

core::Result<std::unique_ptr<storage::Storage>> MakeStorage(const config::Config& cfg) {
  // Any S3 access key selects R2; otherwise files go under the data folder.
  if (!cfg.S3AccessKey.empty()) return std::make_unique<storage::R2Storage>(storage::R2Storage::FromConfig(cfg));
  auto local = storage::LocalStorage::New(cfg.DataDir.empty() ? std::string("./data") : cfg.DataDir);
  if (!local) return std::unexpected(std::move(local.error()));
  return std::make_unique<storage::LocalStorage>(std::move(*local));
}

core::Result<std::unique_ptr<BackendCore>> startBackend(const FatalHandler& fatal) {
  auto core = std::make_unique<BackendCore>();
  core->cfg = std::make_unique<config::Config>(config::Load());
  config::Config& cfg = *core->cfg;

  persistence::TightenDataDir(cfg.DatabaseURL, cfg.DataDir);
  // The lock is kept in core, so it lasts as long as the backend does.
  if (persistence::NeedsInstanceLock(cfg.DatabaseURL, cfg.DataDir)) {
    auto lock = persistence::AcquireInstanceLock(cfg.DataDir);
    if (!lock) {
      logging::Error("desktop: another instance holds the data directory", {{"error", lock.error()}});
      fatal(logging::startupFailureText(lock.error(), cfg.DataDir));
      return core::Fail(lock.error());
    }
    core->lock.emplace(std::move(*lock));
  }

  auto db = persistence::Open(cfg.DatabaseURL, cfg.DataDir);
  if (!db) {
    logging::Error("desktop: database unavailable", {{"error", db.error()}});
    fatal(logging::startupFailureText(db.error(), cfg.DataDir));
    return core::Fail(db.error());
  }
  core->db = *db;

  // Runs right after the database opens, since the settings, secrets and keys below are read from
  // or stored in it.
  service::BootstrapAdmin(core->db, cfg);
  resolveSettings(cfg, core->db);
  cfg.MediaURLSecret = mediasign::GetOrCreateSecret(core->db);
  cfg.JWTSecret = config::GetOrCreateSessionSecret(core->db, cfg.JWTSecret);
  // Without a session secret the backend stops with the fatal dialog text instead of running.
  if (cfg.JWTSecret.empty()) {
    fatal(kNoSessionSecretText);
    return core::Fail(kNoSessionSecretText);
  }
  auto vapid = vapidkeys::GetOrCreateKeys(core->db);
  cfg.VAPIDPrivateKey = std::move(vapid.privateKey);
  cfg.VAPIDPublicKey = std::move(vapid.publicKey);

  auto store = MakeStorage(cfg);
  if (!store) {
    logging::Error("desktop: media storage unavailable", {{"error", store.error()}});
    // Storage failure is logged and returned without calling fatal.
    return core::Fail(store.error());
  }
  core->storage = std::move(*store);
  core->photos = std::make_unique<media::PhotoService>();

  core->push = std::make_unique<service::PushService>(core->db, cfg);
  // Reminders need the push service and the collector needs storage, so both are built first.
  core->reminders = service::StartTodoReminders(core->db, *core->push);
  core->collector = service::StartMediaCollector(core->db, *core->storage);

  fetch::OutboundRule hubRule{.allowPrivate = cfg.FetchAllowPrivate};
  std::string hubBase = config::ResolveSetting(&core->db, "identity_bind_url", cfg.HubURL);
  // The hub address comes from the stored setting, else cfg.HubURL; the update check and the
  // self-updater share its outbound rule.
  core->update = updatecheck::Start(hubBase, {.rule = hubRule});
  core->updater = selfupdate::newSelfUpdater(
      selfupdate::InstallerURL(hubBase),
      {.rule = hubRule, .caFile = cfg.UpdateCAFile, .publicKey = cfg.UpdatePublicKey});

  auto identity = pairing::LoadOrCreateIdentity(core->db);
  // A failed identity only skips the binding further down.
  if (!identity) {
    logging::Warn("identitybind: failed to load server identity, skipping identity binding",
                  {{"error", identity.error()}});
  }

  core->router = BuildRouter(areas::Deps{.db = core->db,
                                         .cfg = *core->cfg,
                                         .push = core->push.get(),
                                         .storage = core->storage.get(),
                                         .photos = core->photos.get(),
                                         .update = core->update.get(),
                                         .updater = core->updater.get(),
                                         .reads = std::make_shared<middleware::ReadMemo>(cfg.ReadCacheMB << 20)});
  startListener(*core);
  // After the listener: the tunnel hands each visitor straight to the
  // server, on a connection no other local program can open.
  tunnelprovision::Options tunnel;
  // The local dialer is set only when the server reports a port other than 0.
  if (core->server && core->server->Port() != 0) tunnel.dialLocal = [server = core->server.get()] { return server->OpenRelayed(); };
  core->tunnel = tunnelprovision::StartManaged(
      cfg, core->db, [&cfg, db = core->db](const std::string& url, std::stop_token stop) {
        ownerinvite::Publish(db, cfg, url, {.stop = stop});
      },
      std::move(tunnel));

  if (identity) {
    // The worker holds a raw tunnel pointer and asks for a tunnel only when not stopped and a
    // tunnel exists.
    core->binding.Spawn([&cfg, db = core->db, serverID = identity->ServerID, name = identitybind::bindDisplayName(cfg),
                         tunnel = core->tunnel.get()](std::stop_token stop) {
      identitybind::EnsureBound(cfg, db, serverID, name, {.stop = stop});
      // A tunnel can be issued from the moment the installation is bound.
      if (!stop.stop_requested() && tunnel) tunnel->ProvisionNow();
    });
  }
  return core;
}

}  // namespace app
