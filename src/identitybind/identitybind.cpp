/*
 * Runs the device-authorisation binding against the hub and keeps its result in the settings
 * store. EnsureBound checks the skip flag, the hub URL and the stored token, then calls run. run
 * starts the flow, logs the page and user code, and polls on the hub's interval until the owner
 * approves or the expiry passes. An approval is written through persistBinding, and CurrentBinding
 * and ClearBinding read and empty the same three keys.
 */
#include "identitybind/identitybind.h"

#include <algorithm>

#include "config/settings_store.h"
#include "logging/logger.h"
#include "platform/host.h"
#include "service/tasks.h"

namespace identitybind {
namespace {

constexpr std::string_view kBackendTokenKey = "identity_backend_token";
constexpr std::string_view kOwnerEmailKey = "identity_owner_email";
constexpr std::string_view kBindURLKey = "identity_bind_url";

// The hub's counts of seconds, kept to a day: a hostile answer must not
// overflow the clock or park the task for years.
std::chrono::milliseconds hubSeconds(std::int64_t n, const Options& options) {
  // Negative counts become zero and large ones a day; for example n = 90000 with a 1000 ms hub
  // second gives 86400000 ms, and n = -5 gives 0.
  return options.hubSecond * std::clamp<std::int64_t>(n, 0, 24 * 60 * 60);
}

hub::Endpoint endpoint(std::string_view hubURL, const fetch::OutboundRule& rule, const Options& options) {
  // Start and poll both go through this one endpoint, so they share its base URL, outbound rule,
  // per-call timeout and stop token.
  return {.baseURL = std::string(hubURL), .rule = rule, .timeout = options.timeout, .stop = options.stop};
}

core::Result<void> run(const config::Config& cfg, const database::Db& db, std::string_view serverID,
                       std::string_view displayName, const Options& options) {
  // The start-up flow passes the configured private-address allowance, whereas StartBind uses a
  // default-built rule.
  hub::Endpoint hub = endpoint(cfg.HubURL, {.allowPrivate = cfg.FetchAllowPrivate}, options);
  auto started = hub::StartDeviceAuth(hub, serverID, displayName);
  if (!started) return core::Wrapped("device-auth/start", std::move(started.error()));
  logging::Info(
      "identitybind: open the URL below in a browser and enter the code to complete backend owner binding "
      "(awaiting approval)",
      {{"verification_uri", started->verificationURI},
       {"user_code", started->userCode},
       {"expires_in_seconds", started->expiresIn}});

  // An expires_in of 0 puts the deadline at now, so the loop never runs and the result is the
  // timeout failure without a single poll.
  auto deadline = std::chrono::steady_clock::now() + hubSeconds(started->expiresIn, options);
  // An interval of 0 or less is raised to one hub second, so polling never spins; with a 20 ms hub
  // second, interval 0 gives a 20 ms pause.
  auto pause = hubSeconds(std::max<std::int64_t>(started->interval, 1), options);
  while (std::chrono::steady_clock::now() < deadline) {
    // The pause comes before each poll, the first included; a false return from service::Pause is
    // taken as a stop, and EnsureBound does not log the resulting failure.
    if (!service::Pause(options.stop, pause)) return core::Fail("stopped");
    auto polled = pollDeviceAuth(hub, started->deviceCode);
    if (!polled) return core::Wrapped("device-auth/poll", std::move(polled.error()));
    // Any status other than bound, pending included, just waits for the next round until the
    // deadline.
    if (polled->status != "bound") continue;
    if (polled->backendToken.empty() || polled->ownerEmail.empty()) {
      return core::Fail("device-auth/poll: bound response missing backend_token or owner_email");
    }
    // Nothing is written before this point, so every earlier failure leaves the store as it was.
    if (auto saved = persistBinding(db, cfg.HubURL, polled->backendToken, polled->ownerEmail); !saved) {
      return core::Wrapped("persist binding", std::move(saved.error()));
    }
    logging::Info("identitybind: bound " + polled->ownerEmail);
    return {};
  }
  return core::Fail("device-auth/poll: timed out waiting for approval");
}

core::Result<void> saveInOrder(const database::Handle& db,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> settings) {
  for (const auto& [key, value] : settings) {
    if (auto saved = config::SaveSetting(db, key, value); !saved) return saved;
  }
  return {};
}

}  // namespace

void EnsureBound(const config::Config& cfg, const database::Db& db, std::string_view serverID,
                 std::string_view displayName, const Options& options) {
  if (cfg.SkipIdentityBind) {
    logging::Info("identitybind: WANDERKIN_SKIP_IDENTITY_BIND=1, skipping identity binding");
    return;
  }
  if (cfg.HubURL.empty()) {
    logging::Info("identitybind: HUB_URL not configured, skipping identity binding");
    return;
  }
  if (Binding b = CurrentBinding(db); b.bound) {
    logging::Info("identitybind: already bound, skipping", {{"owner_email", b.ownerEmail}});
    return;
  }
  auto bound = run(cfg, db, serverID, displayName, options);
  if (!bound && !options.stop.stop_requested()) {
    logging::Warn("identitybind: binding failed, starting up normally (connect tunnel service unaffected)",
                  {{"error", bound.error()}});
  }
}

core::Result<hub::DeviceAuth> StartBind(std::string_view hubURL, std::string_view serverID,
                                        std::string_view displayName, const Options& options) {
  if (hubURL.empty()) return core::Fail("identity URL not configured");
  return hub::StartDeviceAuth(endpoint(hubURL, {}, options), serverID, displayName);
}

core::Result<hub::DeviceAuthPoll> pollDeviceAuth(const hub::Endpoint& hub, std::string_view deviceCode) {
  return hub::PollDeviceAuth(hub, deviceCode);
}

core::Result<void> persistBinding(const database::Handle& db, std::string_view hubURL, std::string_view backendToken,
                                  std::string_view ownerEmail) {
  // The URL is written before the token, so once a token is stored its hub URL is stored too.
  return saveInOrder(db, {{kBindURLKey, hubURL}, {kBackendTokenKey, backendToken}, {kOwnerEmailKey, ownerEmail}});
}

Binding CurrentBinding(const database::Handle& db) {
  // Bound depends on the token alone; the e-mail is read separately and may be empty even when
  // bound.
  return {.ownerEmail = config::ResolveSetting(&db, kOwnerEmailKey, ""),
          .bound = !config::ResolveSetting(&db, kBackendTokenKey, "").empty()};
}

core::Result<void> ClearBinding(const database::Handle& db) {
  // The token is emptied first, so the installation reads as unbound as soon as the first write
  // succeeds, even if a later one fails.
  return saveInOrder(db, {{kBackendTokenKey, ""}, {kOwnerEmailKey, ""}, {kBindURLKey, ""}});
}

std::string bindDisplayName(const config::Config& cfg) {
  if (std::string name = cfg.WorkspaceName.Get(); !name.empty()) return name;
  if (std::string host = platform::HostName(); !host.empty()) return host;
  return "wanderkin";
}

}  // namespace identitybind
