// wanderkin-backend: the server without the desktop window, for Linux
// installs. Serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <string_view>

#include "app/backend.h"
#include "app/program.h"
#include "app/pair_link.h"
#include "config/config.h"
#include "logging/logger.h"
#include "persistence/persistence.h"
#include "platform/memory.h"
#include "version/version.h"

namespace {

// Time the core is given to finish open work after SIGINT or SIGTERM.
constexpr std::chrono::seconds kShutdownGrace{5};

constexpr const char* kHelp = R"(Usage: wanderkin-backend [--version] [--help] [--pair-link]
       wanderkin-backend backup <file>

Serves the Wanderkin API and web client until SIGINT or SIGTERM. While the
owner has no paired device, start-up prints a pairing link for the owner.
--pair-link prints a fresh one (single use, 24 hours) and exits; it works
while the server is running.
"backup <file>" writes a consistent copy of the SQLite database to <file>
(readable by this account only), also while a server is running.
Settings come from the environment, then from a .env file beside the
program or in the working folder:

  PORT                          listen port (default 9088)
  BIND_ADDR                     listen address (default 0.0.0.0)
  DATA_DIR                      data folder (default: the pointer file, else ./data)
  DATABASE_URL                  PostgreSQL URL or SQLite file (default: wanderkin.db in the data folder)
  PUBLIC_APP_URL                public URL of the web client
  WORKSPACE_NAME                name of the workspace
  HUB_URL                       base URL of the hub
  WANDERKIN_SKIP_IDENTITY_BIND  "1" skips binding to an owner account
  WANDERKIN_DISABLE_TUNNEL      "1" disables the tunnel
  WANDERKIN_FETCH_ALLOW_PRIVATE "1" lets push deliveries, place photos and shared
                                links reach private addresses (tests and home labs)
  JWT_SECRET                    session signing secret (default: generated and stored)
  ADMIN_EMAIL, ADMIN_PASSWORD   the first administrator
  COOKIE_SECURE                 "false" drops the Secure flag of session cookies
  S3_ENDPOINT, S3_ACCESS_KEY, S3_SECRET_KEY, S3_BUCKET, R2_ACCOUNT_ID, R2_PUBLIC_URL
                                media in an S3-compatible bucket
  PUSH_CA_FILE                  extra CA certificates (PEM) trusted for web push deliveries
  UPDATE_PUBLIC_KEY             release key (base64url) that self-updates must be signed with
  UPDATE_CA_FILE                extra CA certificates (PEM) trusted for self-update downloads
  TUNNEL_CA_FILE                extra CA certificates (PEM) trusted for a self-hosted tunnel server
  TRUSTED_PROXIES               reverse proxies (addresses, comma-separated) whose
                                X-Forwarded-For is believed
  GOOGLE_PLACES_BASE_URL, GOOGLE_ROUTES_BASE_URL, NOMINATIM_BASE_URL, GOOGLE_MAPS_BASE_URL
                                where the outside services of the lookups are reached
)";

// `backup <file>`: a copy of the database that a restore can start from.
int runBackup(int argc, char** argv) {
  if (argc != 3 || argv[2][0] == '\0') {
    std::fputs("usage: wanderkin-backend backup <file>\n", stderr);
    return 2;
  }
  // The same settings load as the server's, so the backup reads the database the server would use.
  config::Config cfg = config::Load();
  auto done = persistence::Backup(cfg.DatabaseURL, cfg.DataDir, argv[2]);
  if (!done) {
    std::fprintf(stderr, "backup failed: %s\n", done.error().Text().c_str());
    return 1;
  }
  std::fprintf(stdout, "backup written to %s\n", argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder holds secrets: whatever this process makes is its owner's alone.
  ::umask(077);
  // "backup" is recognised only as the first argument, before any flag is looked at.
  if (argc >= 2 && std::string_view(argv[1]) == "backup") return runBackup(argc, argv);
  // Flags are handled in argument order and the first of these ends the program; other arguments
  // are ignored.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%.*s\n", static_cast<int>(version::Current().size()), version::Current().data());
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--pair-link") return app::RunPairLink(stdout);
  }

  platform::TuneAllocatorForServer();

  // Every thread inherits this mask; the signals are taken with sigwait below.
  sigset_t stopSignals;
  // The mask must be in place before StartProgram starts threads, so each of them inherits it;
  // otherwise a stop signal could reach a thread where its default action kills the process
  // without a graceful shutdown.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writes to a closed socket then fail with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto program = app::StartProgram();
  if (!program) return 1;
  auto& core = program->core;
  auto& logs = program->logs;
  // Prints the owner's pairing link only while the owner has no paired device.
  app::PrintFirstRunPairing(core->db, *core->cfg, stdout);

  // The listener ends on its own only when it fails; a signal ends it otherwise.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    logging::Info("wanderkin stopping", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
    core->Shutdown(kShutdownGrace);
  });
  // Blocks until the listener finishes, either on its own failure or after the waiter's Shutdown.
  auto result = core->listenerDone.get();
  if (!result) {
    // Nothing else serves in this program, so a dead listener ends it.
    logs.close();
    // _Exit skips joining the waiter, which is still blocked in sigwait, and skips destroying a
    // joinable std::thread, which would call std::terminate.
    std::_Exit(1);
  }
  // On this path the listener ended through the waiter's Shutdown, so the join returns promptly.
  waiter.join();
  // The core is released before the logs close.
  core.reset();
  logs.close();
  return 0;
}
