// The calls this server makes to the hub, the maker's central service
// (which never calls back). Each is one request under the outbound rule
// (the base URL is the installation's setting; hops it redirects to are
// checked), with a deadline for the whole exchange and at most 64 KiB of
// answer read. Answers are untrusted: a member of the wrong type, a body cut
// short or no JSON at all is an error, never a crash or a guess. Secrets
// (the backend token, device and tunnel codes) appear in no error text.
//
//   hub::Endpoint hub{.baseURL = cfg.HubURL, .rule = {.allowPrivate = cfg.FetchAllowPrivate}};
//   auto started = hub::StartDeviceAuth(hub, serverID, "Family");
//   auto tunnel = hub::ProvisionTunnel(hub, backendToken);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "fetch/outbound.h"

namespace hub {

// The hub's paths, appended to its base URL unchanged.
inline constexpr std::string_view kDeviceAuthStartPath = "/api/device-auth/start";
inline constexpr std::string_view kDeviceAuthPollPath = "/api/device-auth/poll";
inline constexpr std::string_view kProvisionPath = "/api/tunnel/provision";
inline constexpr std::string_view kPairingOfferPath = "/api/backends/pairing-offer";
inline constexpr std::string_view kVersionPath = "/download/version.json";
inline constexpr std::string_view kDownloadPagePath = "/download";     // opened by people, never called
inline constexpr std::string_view kInstallerPath = "/download/windows";  // the self-updater's download

inline constexpr std::chrono::seconds kTimeout{10};
inline constexpr std::size_t kMaxAnswerBytes = 64 << 10;

// Where the hub is and how a call to it may go.
struct Endpoint {
  std::string baseURL;
  fetch::OutboundRule rule;
  std::chrono::milliseconds timeout = kTimeout;  // the whole exchange
  std::stop_token stop;                          // ends a call in flight
};

// A device authorisation the owner approves in a browser.
struct DeviceAuth {
  std::string deviceCode;  // secret: polls with it
  std::string userCode;    // shown to the owner
  std::string verificationURI;
  std::int64_t expiresIn = 0;  // seconds
  std::int64_t interval = 0;   // seconds between polls
};

struct DeviceAuthPoll {
  std::string status;  // "bound" once approved
  std::string ownerEmail;
  std::string backendToken;  // secret: the installation's credential at the hub
};

// A tunnel the hub issued.
struct Tunnel {
  std::string subdomain;
  std::string tunnelToken;  // secret
  std::string serverAddr;
  int serverPort = 0;
  std::string publicURL;
  std::string transport;  // may be empty
};

inline constexpr std::string_view kNoTunnelConfigured =
    "identity service has no tunnel configured (TUNNEL_* environment variables not set)";

// POST /api/device-auth/start {"server_id", "name"}: 200 with a non-empty
// device_code and verification_uri.
core::Result<DeviceAuth> StartDeviceAuth(const Endpoint& hub, std::string_view serverID, std::string_view name);

// POST /api/device-auth/poll {"device_code"}: 200 with a non-empty status.
core::Result<DeviceAuthPoll> PollDeviceAuth(const Endpoint& hub, std::string_view deviceCode);

// POST /api/tunnel/provision with the backend token, no body: 200 with
// subdomain, tunnel_token, server_addr, public_url and a server_port that is
// not 0; 503 means the hub has no tunnel servers (kNoTunnelConfigured).
core::Result<Tunnel> ProvisionTunnel(const Endpoint& hub, std::string_view backendToken);

// POST /api/backends/pairing-offer {"offer": <offer>} with the backend
// token; only 200 is success. `offerJSON` is the offer's own JSON text.
core::Result<void> PublishOwnerOffer(const Endpoint& hub, std::string_view backendToken, std::string_view offerJSON);

// GET /download/version.json: the `version` member trimmed ("" when
// absent). Another status is "unexpected status <reason phrase>".
core::Result<std::string> LatestVersion(const Endpoint& hub);

// The standard reason phrase of an HTTP status ("Not Found"); empty for a
// code without one.
std::string_view StatusText(int status);

}  // namespace hub
