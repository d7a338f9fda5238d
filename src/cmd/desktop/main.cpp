// wanderkin: the server with its settings window and tray icon. Closing the
// window hides it; the tray's quit item, SIGINT and SIGTERM end the program.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/backend.h"
#include "app/program.h"
#include "config/config.h"
#include "desktop/app.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "version/version.h"

namespace {

constexpr std::chrono::seconds kShutdownGrace{3};

constexpr const char* kHelp = R"(Usage: wanderkin [--minimized] [--version] [--help]

Runs the Wanderkin server with its settings window and a tray icon.
Closing the window leaves the server running in the tray; "Quit Wanderkin"
in the tray's menu (or SIGINT, SIGTERM) ends it.
--minimized starts with the window hidden (as start on boot does).
Settings come from the environment and a .env file, as for wanderkin-backend
(see wanderkin-backend --help).
)";

// What the tray's menu offers; its actions run on the window's thread.
platform::TrayOptions trayMenu(desktop::App& host, platform::Shell& shell, const config::Config& cfg) {
  platform::TrayOptions tray;
  tray.tooltip = "Wanderkin — backend running";
  tray.items = {
      {"Open Settings", "Show the settings window (account binding / connect tunnel / data directory)",
       [&shell] { shell.Show(); }},
      {"Open Management", "Open the frontend's backend management page in a browser",
       [&shell, &cfg] {
         shell.OpenURL(cfg.PublicAppURL.empty() ? std::string(config::kDefaultHubURL) : cfg.PublicAppURL);
       }},
      {"", "", nullptr},
      {"Quit Wanderkin", "Stop the backend and exit completely", [&host] { host.Quit(); }},
  };
  tray.clickItem = 0;
  return tray;
}

// The page script of a test run (WANDERKIN_DESKTOP_TEST_SCRIPT), whose
// reports are written to standard output as "desktop-test: <text>" lines.
void addTestHooks(platform::WindowOptions& window) {
  const char* file = std::getenv("WANDERKIN_DESKTOP_TEST_SCRIPT");
  if (!file || !*file) return;
  std::ifstream in(file);
  std::stringstream script;
  script << in.rdbuf();
  window.testScript = script.str();
  window.testReport = [](std::string_view text) {
    platform::WriteAll(STDOUT_FILENO, "desktop-test: " + std::string(text) + "\n");
  };
}

int stopPipe[2] = {-1, -1};

void onStopSignal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(stopPipe[1], &b, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder holds secrets: whatever this process makes is its owner's alone.
  ::umask(077);
  bool minimized = false;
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
    if (arg == "--minimized") minimized = true;
  }

  platform::TuneAllocatorForServer();

  // The window's libraries start threads that unblock signals, so a mask
  // and sigwait cannot hold them: a handler passes them down a pipe instead.
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto program = app::StartProgram();
  if (!program) return 1;
  auto& core = program->core;
  auto& logs = program->logs;
  auto host = desktop::NewApp(*core);

  platform::WindowOptions window = host->Window(minimized);
  addTestHooks(window);
  std::unique_ptr<platform::Tray> tray;
  window.hooks.startup = [&, startup = window.hooks.startup](platform::Shell& shell) {
    if (startup) startup(shell);
    // A signal that came before the window existed.
    if (host->Quitting()) shell.Quit();
    auto made = platform::StartTray(trayMenu(*host, shell, *core->cfg));
    if (!made) {
      // The window still opens; without a tray only a signal ends the program.
      logging::Warn("desktop: tray unavailable", {{"error", made.error()}});
      return;
    }
    tray = std::move(*made);
  };

  // A signal takes the tray's quit path. After the window is gone, a signal
  // of our own ends the waiter.
  std::thread waiter([&] {
    unsigned char sig = 0;
    while (::read(stopPipe[0], &sig, 1) < 0 && errno == EINTR) {
    }
    if (sig == 0) return;  // the window is gone
    logging::Info("wanderkin stopping", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
    host->Quit();
  });

  auto ran = platform::RunWindow(std::move(window));
  if (!ran) logging::Error("desktop: window shell failed", {{"error", ran.error()}});
  platform::WriteAll(stopPipe[1], std::string_view("\0", 1));
  waiter.join();

  tray.reset();
  host.reset();
  core->Shutdown(kShutdownGrace);
  core.reset();
  logs.close();
  return 0;
}
