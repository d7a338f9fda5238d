/*
 * Hosts the settings window. It binds the installation to an owner through a device-code flow
 * against the hub, passes calls through to the tunnel, update checker and self-updater, and moves
 * the data folder with a restart. StartBind stores a pending device code and deadline under
 * bindMu_. PollBind snapshots that entry, polls the hub outside the lock, saves the binding and
 * clears the entry only if it is still the same flow. Methods wraps each member in a closure that
 * checks argument count and JSON kind, then turns the result into JSON.
 */
#include "desktop/app.h"

#include <fmt/format.h>

#include <utility>

#include <boost/json/value_from.hpp>

#include "core/text.h"
#include "identitybind/identitybind.h"
#include "pairing/pairing.h"

namespace desktop {
namespace {

namespace json = boost::json;

constexpr std::string_view kNotStarted = "binding flow not started yet";
constexpr std::string_view kRestartFailed =
    "saved, but couldn't restart automatically — please close and reopen Wanderkin manually";

// What a page method takes, for checking the page's arguments.
enum class Arg { Text, Flag };

std::string_view nameOf(Arg a) { return a == Arg::Text ? "a string" : "a boolean"; }
bool fits(Arg a, const json::value& v) { return a == Arg::Text ? v.is_string() : v.is_bool(); }

json::value none() { return nullptr; }

// Errors pass through unchanged and void becomes JSON null. Types with ToJSON use it, and anything
// else goes through boost::json::value_from.
template <class T>
core::Result<json::value> answer(core::Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if constexpr (std::is_void_v<T>) {
    return none();
  } else if constexpr (requires { r->ToJSON(); }) {
    return json::value(r->ToJSON());
  } else {
    return json::value_from(*r);
  }
}

}  // namespace

json::object AccountStatusDTO::ToJSON() const { return {{"bound", bound}, {"owner_email", ownerEmail}}; }

json::object BindStartDTO::ToJSON() const {
  return {{"verification_uri", verificationURI}, {"user_code", userCode}, {"expires_in", expiresIn}};
}

json::object BindPollDTO::ToJSON() const {
  json::object o{{"status", status}};
  if (!ownerEmail.empty()) o["owner_email"] = ownerEmail;
  if (!error.empty()) o["error"] = error;
  return o;
}

json::object UpdateStatusDTO::ToJSON() const {
  return {{"current_version", currentVersion},
          {"latest_version", latestVersion},
          {"update_available", updateAvailable},
          {"download_url", downloadURL}};
}

App::App(Parts parts, System system, Options options)
    : cfg_(parts.cfg),
      db_(std::move(parts.db)),
      tunnel_(parts.tunnel),
      update_(parts.update),
      updater_(parts.updater),
      system_(std::move(system)),
      options_(std::move(options)) {}

AccountStatusDTO App::AccountStatus() const {
  auto binding = identitybind::CurrentBinding(db_);
  return {.bound = binding.bound, .ownerEmail = binding.ownerEmail};
}

core::Result<BindStartDTO> App::StartBind() {
  // A second bind is refused while one binding is saved; Unbind must come first.
  if (identitybind::CurrentBinding(db_).bound) return core::Fail("already bound — unbind first, then sign in again");
  if (cfg_.HubURL.empty()) return core::Fail("HUB_URL not configured, cannot bind account");
  auto identity = pairing::LoadOrCreateIdentity(db_);
  if (!identity) return core::Fail("failed to load server identity: " + identity.error().Text());
  auto started = identitybind::StartBind(cfg_.HubURL, identity->ServerID, identitybind::bindDisplayName(cfg_),
                                         {.timeout = hub::kTimeout});
  if (!started) return core::Fail("failed to start binding flow: " + started.error().Text());
  {
    std::lock_guard lock(bindMu_);
    // Replaces any earlier pending flow. The deadline comes from the Options clock, so expiresIn
    // 600 means ten minutes after this call.
    pendingBind_ = PendingBind{.deviceCode = started->deviceCode,
                               .deadline = options_.now() + std::chrono::seconds(started->expiresIn)};
  }
  // Before Startup the shell is null: the flow still starts and the page shows the URL and code
  // itself.
  if (auto* s = shell()) s->OpenURL(started->verificationURI);
  return BindStartDTO{.verificationURI = started->verificationURI,
                      .userCode = started->userCode,
                      .expiresIn = started->expiresIn};
}

core::Result<BindPollDTO> App::PollBind() {
  std::optional<PendingBind> pending;
  {
    std::lock_guard lock(bindMu_);
    pending = pendingBind_;
    // The comparison is strict, so a poll at exactly the deadline still reaches the hub. An
    // expired entry is removed here, and the next poll gets the not-started error.
    if (pending && options_.now() > pending->deadline) {
      pendingBind_.reset();
      return BindPollDTO{.status = "expired"};
    }
  }
  if (!pending) return core::Fail(std::string(kNotStarted));

  // Outside the lock: a slow hub must not hold up a new StartBind.
  hub::Endpoint hub{.baseURL = cfg_.HubURL,
                    .rule = {.allowPrivate = cfg_.FetchAllowPrivate},
                    .timeout = options_.pollTimeout};
  auto polled = identitybind::pollDeviceAuth(hub, pending->deviceCode);
  // A failed hub request keeps the status "pending", with the error text, so the page can keep
  // polling until the deadline.
  if (!polled) return BindPollDTO{.status = "pending", .error = polled.error().Text()};
  if (polled->status != "bound") return BindPollDTO{.status = "pending"};
  if (polled->backendToken.empty() || polled->ownerEmail.empty()) {
    return BindPollDTO{.status = "error", .error = "binding response missing required fields"};
  }
  if (auto saved = identitybind::persistBinding(db_, cfg_.HubURL, polled->backendToken, polled->ownerEmail); !saved) {
    return BindPollDTO{.status = "error", .error = saved.error().Text()};
  }
  {
    std::lock_guard lock(bindMu_);
    // A StartBind that came meanwhile owns the flow now.
    if (pendingBind_ && pendingBind_->deviceCode == pending->deviceCode) pendingBind_.reset();
  }
  // A tunnel can be issued from the moment the installation is bound.
  if (tunnel_) tunnel_->ProvisionNow();
  return BindPollDTO{.status = "bound", .ownerEmail = polled->ownerEmail};
}

core::Result<void> App::Unbind() { return identitybind::ClearBinding(db_); }

// Without a tunnel these report "unconfigured" and empty URLs rather than failing.
std::string App::GetConnectStatus() const { return tunnel_ ? tunnel_->Status() : "unconfigured"; }
std::string App::GetConnectPublicURL() const { return tunnel_ ? tunnel_->PublicURL() : ""; }
std::string App::GetConnectCustomURL() const { return tunnel_ ? tunnel_->CustomURL() : ""; }

core::Result<void> App::SetConnectCustomURL(std::string url) {
  if (!tunnel_) return core::Fail("the connect tunnel is not running");
  return tunnel_->SetCustomURL(std::move(url));
}

std::string App::GetDataDir() const { return cfg_.DataDir; }

core::Result<std::string> App::PickDataDir() {
  auto* s = shell();
  if (!s) return core::Fail("the settings window is not open");
  return s->PickFolder("Select Wanderkin data directory", cfg_.DataDir);
}

core::Result<void> App::SetDataDirAndRestart(std::string_view folder) {
  // Surrounding whitespace is dropped, so "  /data " saves "/data" and an all-blank entry is
  // refused.
  folder = core::TrimSpace(folder);
  if (folder.empty()) return core::Fail("please select a data directory first");
  if (auto saved = system_.setDataDirPointer(folder); !saved) return saved;
  auto program = system_.executablePath();
  // The pointer is already saved when a restart fails, which is why the message says so. Quit runs
  // only once the new process has started.
  if (!program || !system_.startDetached(*program, {})) return core::Fail(std::string(kRestartFailed));
  Quit();
  return {};
}

bool App::GetAutoStart() const { return system_.getAutoStart(); }
core::Result<void> App::SetAutoStart(bool on) { return system_.setAutoStart(on); }

UpdateStatusDTO App::GetUpdateStatus() const {
  if (!update_) return {};
  // Refresh runs on every read, so each page call of GetUpdateStatus asks the checker again.
  update_->Refresh();
  auto s = update_->Status();
  return {.currentVersion = s.CurrentVersion,
          .latestVersion = s.LatestVersion,
          .updateAvailable = s.UpdateAvailable,
          .downloadURL = s.DownloadURL};
}

void App::OpenDownloadPage() {
  if (!update_) return;
  std::string url = update_->Status().DownloadURL;
  if (auto* s = shell(); s && !url.empty()) s->OpenURL(url);
}

void App::UpdateNow() {
  // Does nothing unless both updater and checker exist and the checker reports an update.
  if (updater_ && update_ && update_->Status().UpdateAvailable) updater_->Start();
}

selfupdate::State App::SelfUpdateState() const { return updater_ ? updater_->state() : selfupdate::State{}; }

std::map<std::string, platform::PageMethod, std::less<>> App::Methods() {
  using Call = std::function<core::Result<json::value>(const json::array&)>;
  struct Method {
    const char* name;
    std::vector<Arg> args;
    Call call;
  };
  // Reads a string argument; the wrapper below has already checked its kind, so get_string cannot
  // be reached with a non-string.
  auto text = [](const json::array& a, size_t i) { return std::string(a[i].get_string()); };
  // Members returning plain values name their type for answer explicitly, because a plain value
  // cannot deduce T from core::Result<T>. The value then converts to a successful result.
  const Method table[] = {
      {"AccountStatus", {}, [this](auto&) { return answer<AccountStatusDTO>(AccountStatus()); }},
      {"StartBind", {}, [this](auto&) { return answer(StartBind()); }},
      {"PollBind", {}, [this](auto&) { return answer(PollBind()); }},
      {"Unbind", {}, [this](auto&) { return answer(Unbind()); }},
      {"GetConnectStatus", {}, [this](auto&) { return answer<std::string>(GetConnectStatus()); }},
      {"GetConnectPublicURL", {}, [this](auto&) { return answer<std::string>(GetConnectPublicURL()); }},
      {"GetConnectCustomURL", {}, [this](auto&) { return answer<std::string>(GetConnectCustomURL()); }},
      {"SetConnectCustomURL", {Arg::Text}, [this, text](auto& a) { return answer(SetConnectCustomURL(text(a, 0))); }},
      {"GetDataDir", {}, [this](auto&) { return answer<std::string>(GetDataDir()); }},
      {"PickDataDir", {}, [this](auto&) { return answer(PickDataDir()); }},
      {"SetDataDirAndRestart", {Arg::Text}, [this, text](auto& a) { return answer(SetDataDirAndRestart(text(a, 0))); }},
      {"GetAutoStart", {}, [this](auto&) { return answer<bool>(GetAutoStart()); }},
      {"SetAutoStart", {Arg::Flag}, [this](auto& a) { return answer(SetAutoStart(a[0].get_bool())); }},
      {"GetUpdateStatus", {}, [this](auto&) { return answer<UpdateStatusDTO>(GetUpdateStatus()); }},
      {"OpenDownloadPage", {}, [this](auto&) { OpenDownloadPage(); return answer(core::Result<void>()); }},
      {"UpdateNow", {}, [this](auto&) { UpdateNow(); return answer(core::Result<void>()); }},
      {"SelfUpdateState", {}, [this](auto&) { return answer<selfupdate::State>(SelfUpdateState()); }},
  };
  std::map<std::string, platform::PageMethod, std::less<>> methods;
  for (const Method& m : table) {
    // The closure keeps its own copies of name, args and call, so it stays valid after the local
    // table is gone.
    methods.emplace(m.name, [name = std::string(m.name), args = m.args,
                             call = m.call](const json::array& given) -> core::Result<json::value> {
      // For example, two values sent to SetAutoStart give "App.SetAutoStart takes 1 argument, got
      // 2".
      if (given.size() != args.size()) {
        return core::Fail(fmt::format("App.{} takes {} argument{}, got {}", name, args.size(),
                                      args.size() == 1 ? "" : "s", given.size()));
      }
      for (size_t i = 0; i < args.size(); ++i) {
        if (!fits(args[i], given[i])) {
          // Positions are reported from 1, so a number as the first argument of
          // SetConnectCustomURL reads "argument 1 must be a string".
          return core::Fail(fmt::format("App.{}: argument {} must be {}", name, i + 1, nameOf(args[i])));
        }
      }
      return call(given);
    });
  }
  return methods;
}

// Stored atomically because the other methods read it through shell() and may run on other
// threads.
void App::Startup(platform::Shell& shell) { shell_.store(&shell); }

void App::Shutdown() {
  if (tunnel_) tunnel_->Stop();
}

bool App::BeforeClose() {
  // After Quit the close goes ahead; otherwise the window is only hidden and the program keeps
  // running.
  if (quitting_.load()) return false;
  if (auto* s = shell()) s->Hide();
  return true;
}

void App::Quit() {
  // Set before asking the shell to quit, so any BeforeClose during or after that quit already sees
  // it.
  quitting_.store(true);
  if (auto* s = shell()) s->Quit();
}

platform::WindowOptions App::Window(bool startHidden) {
  platform::WindowOptions o;
  o.title = "Wanderkin Settings";
  o.width = 460;
  o.height = 700;
  o.minWidth = 380;
  o.minHeight = 520;
  o.startHidden = startHidden;
  o.background = {15, 20, 32, 255};
  o.files = PageFiles;
  o.object = "App";
  // Every method and hook captures this, so the App must outlive the window built from these
  // options.
  o.methods = Methods();
  o.hooks = {.startup = [this](platform::Shell& s) { Startup(s); },
             .shutdown = [this] { Shutdown(); },
             .beforeClose = [this] { return BeforeClose(); }};
  return o;
}

std::unique_ptr<App> NewApp(app::BackendCore& core, System system, Options options) {
  // The App keeps a reference to core's config and raw pointers to its tunnel, checker and
  // updater, so core must outlive the App.
  return std::make_unique<App>(Parts{.cfg = *core.cfg,
                                     .db = core.db,
                                     .tunnel = core.tunnel.get(),
                                     .update = core.update.get(),
                                     .updater = core.updater.get()},
                               std::move(system), std::move(options));
}

}  // namespace desktop
