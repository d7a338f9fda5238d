/*
 * Keeps the server reachable from outside through a connect tunnel unless the tunnel is disabled
 * or a custom URL is stored. StartManaged reads the custom URL once and then marks the manager
 * disabled, announces that URL, or starts a background loop. The loop calls tryEnsure until it
 * reports done or is stopped, pausing options_.retry between tries; tryEnsure asks the hub for a
 * tunnel, saves the answer as settings, and starts the tunnel client, falling back to the saved
 * settings when the hub fails. mu_ guards customURL_, publicURL_, handle_ and cancel_, and handles
 * are stopped only after the lock is released. Each new public URL is handed to onPublicURL on its
 * own task.
 */
#include "tunnelprovision/tunnelprovision.h"

#include <charconv>
#include <utility>

#include "config/settings_store.h"
#include "logging/logger.h"

namespace tunnelprovision {
namespace {

constexpr std::string_view kSubdomainKey = "connect_subdomain";
constexpr std::string_view kTokenKey = "connect_token";
constexpr std::string_view kServerAddrKey = "connect_server_addr";
constexpr std::string_view kServerPortKey = "connect_server_port";
constexpr std::string_view kTransportKey = "connect_transport";
constexpr std::string_view kPublicURLKey = "connect_public_url";
constexpr std::string_view kCustomURLKey = "connect_custom_url";

// The whole text must be one int: "" or "80x" gives nullopt.
std::optional<int> parseInt(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

Manager::Manager(const config::Config& cfg, database::Db db, PublicURLFunc onPublicURL, Options options)
    : cfg_(cfg), db_(std::move(db)), onPublicURL_(std::move(onPublicURL)), options_(options) {}

// Stops the loop and any running tunnel before the members go away.
Manager::~Manager() { Stop(); }

std::unique_ptr<Manager> StartManaged(const config::Config& cfg, database::Db db, PublicURLFunc onPublicURL,
                                      Options options) {
  auto m = std::make_unique<Manager>(cfg, std::move(db), std::move(onPublicURL), options);
  // A stored custom URL wins over the built-in tunnel; the disable flag is checked before it.
  std::string custom = config::ResolveSetting(&m->db_, kCustomURLKey, "");
  m->customURL_ = custom;
  if (cfg.DisableTunnel) {
    logging::Info("tunnelprovision: WANDERKIN_DISABLE_TUNNEL=1, skipping the official connect tunnel");
    m->disabled_ = true;
  } else if (!custom.empty()) {
    logging::Info("tunnelprovision: custom URL configured, skipping the built-in tunnel", {{"custom_url", custom}});
    m->notifyPublicURL(custom);
  } else {
    m->startLoop();
  }
  return m;
}

// Answers in this order: "disabled", "custom", "unconfigured" when no tunnel handle exists, then
// the handle's own status, or "connecting" while that is empty.
std::string Manager::Status() const {
  if (disabled_) return "disabled";
  std::shared_ptr<connecttunnel::Handle> handle;
  {
    std::lock_guard lock(mu_);
    if (!customURL_.empty()) return "custom";
    // The handle is copied under the lock so its Status call runs without holding mu_.
    handle = handle_;
  }
  if (!handle) return "unconfigured";
  std::string status = handle->Status();
  return status.empty() ? "connecting" : status;
}

std::string Manager::PublicURL() const {
  std::lock_guard lock(mu_);
  // A custom URL hides the tunnel's URL.
  return customURL_.empty() ? publicURL_ : customURL_;
}

std::string Manager::CustomURL() const {
  std::lock_guard lock(mu_);
  return customURL_;
}

core::Result<void> Manager::SetCustomURL(std::string url) {
  // Saved first; when saving fails, nothing in memory changes.
  if (auto saved = config::SaveSetting(db_, kCustomURLKey, url); !saved) return saved;
  std::shared_ptr<connecttunnel::Handle> handle;
  std::optional<std::stop_source> cancel;
  bool restart = false;
  {
    std::lock_guard lock(mu_);
    customURL_ = url;
    handle = std::exchange(handle_, nullptr);
    if (!url.empty()) cancel = std::exchange(cancel_, std::nullopt);
    // Setting a URL stops both the loop and the tunnel; clearing it drops only the tunnel and
    // restarts the loop when the manager is not disabled and no loop is already scheduled.
    restart = url.empty() && !disabled_ && !cancel_;
  }
  // Stops happen outside the lock, so a stop that waits cannot hold up callers of the other
  // methods.
  if (cancel) cancel->request_stop();
  if (handle) handle->Stop();
  if (!url.empty()) notifyPublicURL(url);
  if (restart) startLoop();
  return {};
}

void Manager::Stop() {
  std::shared_ptr<connecttunnel::Handle> handle;
  std::optional<std::stop_source> cancel;
  {
    std::lock_guard lock(mu_);
    handle = std::exchange(handle_, nullptr);
    cancel = std::exchange(cancel_, std::nullopt);
  }
  if (cancel) cancel->request_stop();
  if (handle) handle->Stop();
}

void Manager::startLoop() {
  std::lock_guard lock(mu_);
  // cancel_ keeps the stop source of the spawned task, so Stop and SetCustomURL can end it.
  cancel_ = tasks_.Spawn([this](std::stop_token stop) { run(stop); });
}

void Manager::ProvisionNow() {
  std::lock_guard lock(mu_);
  // Does nothing without a live loop or while a tunnel is running; otherwise the current loop,
  // possibly waiting in Pause, is stopped and a fresh one tries at once.
  if (!cancel_ || cancel_->stop_requested() || handle_) return;
  cancel_->request_stop();
  cancel_ = tasks_.Spawn([this](std::stop_token stop) { run(stop); });
}

void Manager::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // tryEnsure returning true means finished (started, stopped, or given up); false means try
    // again after the pause, which itself returns false once stopped.
    if (tryEnsure(stop)) return;
    if (!service::Pause(stop, options_.retry)) return;
  }
}

bool Manager::tryEnsure(std::stop_token stop) {
  // A port that is not a positive int can never work, so the loop gives up for good instead of
  // retrying.
  auto localPort = parseInt(cfg_.Port);
  if (!localPort || *localPort <= 0) {
    logging::Warn("tunnelprovision: cfg.Port is not a valid positive integer, giving up on connect tunnel",
                  {{"port", cfg_.Port}});
    return true;
  }
  std::string token = config::ResolveSetting(&db_, "identity_backend_token", "");
  // No backend token means the server is not bound yet; try again later.
  if (token.empty()) return false;  // not bound yet
  std::string hubURL = config::ResolveSetting(&db_, "identity_bind_url", cfg_.HubURL);
  if (hubURL.empty()) return false;

  auto issued = hub::ProvisionTunnel({.baseURL = hubURL,
                                      .rule = {.allowPrivate = cfg_.FetchAllowPrivate},
                                      .timeout = options_.timeout,
                                      .stop = stop},
                                     token);
  // A stop during the hub call ends the attempt without starting anything.
  if (stop.stop_requested()) return true;
  if (!issued) {
    if (auto stored = storedConfig()) {
      logging::Warn("tunnelprovision: provision failed, falling back to the stored tunnel config",
                    {{"error", issued.error()}});
      // Falls back only when the stored settings hold an address, a token, a subdomain and a
      // numeric port.
      return startTunnel(*stored, *localPort, stop);
    }
    logging::Warn("tunnelprovision: provision failed, starting up normally (LAN access still works), retrying later",
                  {{"error", issued.error()}});
    return false;
  }
  // The tunnel is started only once its settings are saved, so a later fallback reads the same
  // tunnel.
  if (auto saved = persist(*issued); !saved) {
    logging::Warn("tunnelprovision: failed to write AppSetting, retrying later", {{"error", saved.error()}});
    return false;
  }
  logging::Info("tunnelprovision: connect tunnel issued",
                {{"public_url", issued->publicURL}, {"subdomain", issued->subdomain}});
  return startTunnel({.publicURL = issued->publicURL,
                      .serverAddr = issued->serverAddr,
                      .token = issued->tunnelToken,
                      .subdomain = issued->subdomain,
                      .transport = issued->transport,
                      .serverPort = issued->serverPort},
                     *localPort, stop);
}

// Starts the client before taking the lock; it returns false only when connecttunnel::Start fails.
bool Manager::startTunnel(const Issued& tunnel, int localPort, std::stop_token stop) {
  auto started = connecttunnel::Start({.ServerAddr = tunnel.serverAddr,
                                       .ServerPort = tunnel.serverPort,
                                       .Token = tunnel.token,
                                       .Subdomain = tunnel.subdomain,
                                       .LocalPort = localPort,
                                       .Transport = tunnel.transport,
                                       .CAFile = cfg_.TunnelCAFile,
                                       .DialLocal = options_.dialLocal},
                                      options_.tunnel);
  if (!started) {
    logging::Warn("tunnelprovision: failed to start connecttunnel, retrying later", {{"error", started.error()}});
    return false;
  }
  std::shared_ptr<connecttunnel::Handle> replaced;
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    // A custom URL or Stop that came while the hub answered wins.
    cancelled = stop.stop_requested();
    if (!cancelled) {
      // The new handle replaces any older one, which is stopped after the lock is released.
      replaced = std::exchange(handle_, *started);
      publicURL_ = tunnel.publicURL;
    }
  }
  if (cancelled) {
    (*started)->Stop();
    return true;
  }
  if (replaced) replaced->Stop();
  logging::Info("tunnelprovision: connect tunnel client started", {{"public_url", tunnel.publicURL}});
  notifyPublicURL(tunnel.publicURL);
  return true;
}

void Manager::notifyPublicURL(const std::string& url) {
  if (!onPublicURL_ || url.empty()) return;
  // The callback runs on its own task with a copy of the URL, so the caller never waits on it.
  tasks_.Spawn([callback = onPublicURL_, url](std::stop_token stop) { callback(url, stop); });
}

core::Result<void> Manager::persist(const hub::Tunnel& t) {
  std::string port = std::to_string(t.serverPort);
  // The port is stored as decimal text; settings are saved in this order, the first failure is
  // returned, and those already saved stay written.
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{kSubdomainKey, t.subdomain},
                            {kTokenKey, t.tunnelToken},
                            {kServerAddrKey, t.serverAddr},
                            {kServerPortKey, port},
                            {kTransportKey, t.transport},
                            {kPublicURLKey, t.publicURL}}) {
    if (auto saved = config::SaveSetting(db_, key, value); !saved) return saved;
  }
  return {};
}

std::optional<Manager::Issued> Manager::storedConfig() const {
  Issued t{.publicURL = config::ResolveSetting(&db_, kPublicURLKey, ""),
           .serverAddr = config::ResolveSetting(&db_, kServerAddrKey, ""),
           .token = config::ResolveSetting(&db_, kTokenKey, ""),
           .subdomain = config::ResolveSetting(&db_, kSubdomainKey, ""),
           .transport = config::ResolveSetting(&db_, kTransportKey, "")};
  auto port = parseInt(config::ResolveSetting(&db_, kServerPortKey, ""));
  // The public URL and transport may be empty; the other fields are required.
  if (t.serverAddr.empty() || t.token.empty() || t.subdomain.empty() || !port) return std::nullopt;
  t.serverPort = *port;
  return t;
}

}  // namespace tunnelprovision
