// The host object of the settings window: the page calls its methods (by
// name, arguments as a JSON array) to bind the installation to its owner,
// watch and steer the tunnel, move the data folder, switch start on boot and
// update the program. It never goes through the server's HTTP API.
//
//   auto host = desktop::NewApp(*core);
//   platform::RunWindow(host->Window(startMinimized));
//   // tray: host->Quit();
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "app/backend.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "hub/hub.h"
#include "platform/window.h"
#include "selfupdate/selfupdate.h"
#include "tunnelprovision/tunnelprovision.h"
#include "updatecheck/updatecheck.h"

namespace desktop {

struct AccountStatusDTO {
  bool bound = false;
  std::string ownerEmail;
  boost::json::object ToJSON() const;
};

struct BindStartDTO {
  std::string verificationURI;
  std::string userCode;
  std::int64_t expiresIn = 0;
  boost::json::object ToJSON() const;
};

struct BindPollDTO {
  std::string status;  // "pending", "bound", "expired" or "error"
  std::string ownerEmail;
  std::string error;
  boost::json::object ToJSON() const;  // owner_email and error left out when empty
};

struct UpdateStatusDTO {
  std::string currentVersion;
  std::string latestVersion;
  bool updateAvailable = false;
  std::string downloadURL;
  boost::json::object ToJSON() const;  // download_url always present
};

// What the host asks of the operating system; tests put their own in.
struct System {
  std::function<bool()> getAutoStart;
  std::function<core::Result<void>(bool on)> setAutoStart;
  std::function<core::Result<std::string>()> executablePath;
  std::function<core::Result<void>(const std::string& path, const std::vector<std::string>& args)> startDetached;
  std::function<core::Result<void>(std::string_view folder)> setDataDirPointer;
};
// The running system's: platform/autostart.h, platform/process.h and the
// data-folder pointer of the configuration.
System SystemDefaults();

struct Options {
  std::chrono::milliseconds pollTimeout = hub::kTimeout;  // one hub poll of PollBind
  core::Clock now = core::SystemNow;
};

struct Parts {
  const config::Config& cfg;
  database::Db db;
  tunnelprovision::Manager* tunnel = nullptr;
  updatecheck::Checker* update = nullptr;
  selfupdate::Updater* updater = nullptr;
};

class App {
 public:
  App(Parts parts, System system, Options options = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AccountStatusDTO AccountStatus() const;
  core::Result<BindStartDTO> StartBind();
  core::Result<BindPollDTO> PollBind();
  core::Result<void> Unbind();

  std::string GetConnectStatus() const;
  std::string GetConnectPublicURL() const;
  std::string GetConnectCustomURL() const;
  core::Result<void> SetConnectCustomURL(std::string url);

  std::string GetDataDir() const;
  core::Result<std::string> PickDataDir();
  core::Result<void> SetDataDirAndRestart(std::string_view folder);

  bool GetAutoStart() const;
  core::Result<void> SetAutoStart(bool on);

  UpdateStatusDTO GetUpdateStatus() const;
  void OpenDownloadPage();
  void UpdateNow();
  selfupdate::State SelfUpdateState() const;

  // The methods as the page calls them: arguments checked for count and
  // kind, answers as JSON.
  std::map<std::string, platform::PageMethod, std::less<>> Methods();

  // Window hooks.
  void Startup(platform::Shell& shell);
  void Shutdown();
  // True while the program is not quitting: the window hides instead.
  bool BeforeClose();

  // The program is to end (the tray's quit item): the window may close now.
  void Quit();
  bool Quitting() const { return quitting_.load(); }

  // The settings window: title, sizes, colour, the page, these methods and hooks.
  platform::WindowOptions Window(bool startHidden);

 private:
  struct PendingBind {
    std::string deviceCode;
    std::chrono::system_clock::time_point deadline;
  };

  platform::Shell* shell() const { return shell_.load(); }

  const config::Config& cfg_;
  database::Db db_;
  tunnelprovision::Manager* tunnel_;
  updatecheck::Checker* update_;
  selfupdate::Updater* updater_;
  System system_;
  Options options_;
  std::atomic<platform::Shell*> shell_{nullptr};
  std::atomic<bool> quitting_{false};
  std::mutex bindMu_;
  std::optional<PendingBind> pendingBind_;  // under bindMu_
};

// The host made from what startBackend assembled.
std::unique_ptr<App> NewApp(app::BackendCore& core, System system = SystemDefaults(), Options options = {});

// The page's files by path ("/" is the page), for WindowOptions::files.
std::optional<platform::PageFile> PageFiles(std::string_view path);

}  // namespace desktop
