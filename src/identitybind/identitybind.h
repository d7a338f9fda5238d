// Binding this installation to an owner account at the hub, by device
// authorisation: the hub hands out a device code and a short user code, the
// owner enters the user code on the hub's page, and polling brings back the
// backend token (the installation's credential at the hub) and the owner's
// e-mail, kept in the settings store. Bound means a non-empty stored token.
//
// At start EnsureBound runs the flow on a background task when the
// installation is not bound, writing the page and the user code to the log;
// the desktop window drives it itself with StartBind and pollDeviceAuth.
// The device code and the backend token are never logged.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "hub/hub.h"

namespace identitybind {

struct Options {
  std::chrono::milliseconds timeout = hub::kTimeout;  // of each hub call
  // How long one of the hub's seconds (expires_in, interval) lasts; tests shorten it.
  std::chrono::milliseconds hubSecond{1000};
  std::stop_token stop;  // ends the flow (and a call in flight) at shutdown
};

// The start-up binding; never fails the start: skipped with an info line
// when SkipIdentityBind is set, when HubURL is empty or when already bound;
// otherwise runs the flow and logs its failure as a warning. A stop ends it
// quietly.
void EnsureBound(const config::Config& cfg, const database::Db& db, std::string_view serverID,
                 std::string_view displayName, const Options& options = {});

// One start request, for the desktop window. An empty hub URL gives
// "identity URL not configured".
core::Result<hub::DeviceAuth> StartBind(std::string_view hubURL, std::string_view serverID,
                                        std::string_view displayName, const Options& options = {});

// One poll of the hub with `deviceCode`.
core::Result<hub::DeviceAuthPoll> pollDeviceAuth(const hub::Endpoint& hub, std::string_view deviceCode);

// Stores the binding: identity_bind_url, identity_backend_token,
// identity_owner_email in that order, stopping at the first failure.
core::Result<void> persistBinding(const database::Handle& db, std::string_view hubURL, std::string_view backendToken,
                                  std::string_view ownerEmail);

struct Binding {
  std::string ownerEmail;
  bool bound = false;
};
Binding CurrentBinding(const database::Handle& db);

// Unbinds: empties the token, the e-mail and the hub URL, in that order,
// stopping at the first failure. The tunnel and published offers stay.
core::Result<void> ClearBinding(const database::Handle& db);

// The name the hub shows for this installation: the workspace name, else
// the host name, else "wanderkin".
std::string bindDisplayName(const config::Config& cfg);

}  // namespace identitybind
