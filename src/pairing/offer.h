// Pairing offers: the small self-describing record a device redeems at the
// pair endpoint, how its codes are minted and stored (only their hash), and
// the link that carries it. No HTTP here; handlers and start-up share it.
//
//   auto url = pairing::resolveConnectPublicURL(db, cfg);
//   auto minted = pairing::MintPairingOffer(db, cfg, userID, "", url, pairing::kInviteLifetime, now);
//   c.JSON(200, minted->ToJSON());
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "config/config.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace pairing {


inline constexpr auto kInviteLifetime = std::chrono::hours(24 * 7);
inline constexpr auto kOwnerHubOfferLifetime = std::chrono::hours(24 * 30);
inline constexpr auto kFirstRunOfferLifetime = std::chrono::hours(24);

// Why an offer cannot be minted while resolveConnectPublicURL is empty.
inline constexpr std::string_view kNoReachableAddress =
    "this backend has no reachable address yet; wait for the connect tunnel or set a custom URL first";

struct PairingOffer {
  int V = 2;
  std::string Name;
  std::string BaseURL;
  std::string Code;
  std::string ExpiresAt;  // RFC 3339, whole seconds, the server's local offset

  boost::json::object ToJSON() const;
  // The compact JSON text: keys v, name, base_url, code, expires_at.
  std::string JSONText() const;
};

// An offer and its link: base URL + "/pair#offer2=" + base64url(JSON).
struct MintedOffer {
  PairingOffer offer;
  std::string link;

  // {"offer2": ..., "url2": ...}
  boost::json::object ToJSON() const;
};

// The configured workspace name, else this computer's host name, else "Wanderkin".
std::string workspaceName(const config::Config& cfg);

// Where devices reach this server: the stored "connect_custom_url", else the
// tunnel's stored "connect_public_url", else PUBLIC_APP_URL (so a headless
// server with a public address set can mint offers). Empty when none.
std::string resolveConnectPublicURL(const database::Handle& db, const config::Config& cfg);

// The stored custom URL, else the tunnel's public URL (what the admin sees).
std::string StoredConnectURL(const database::Handle& db);

// Completes `token` with the hash of a fresh 43-character code, inserts it
// with `db` (so it joins the caller's transaction) and returns the code.
core::Result<std::string> mintPairingToken(const database::Handle& db, model::PairingToken& token);

// The offer for a minted code; the link starts with PUBLIC_APP_URL when
// `baseURL` is empty.
MintedOffer buildPairingOffer(const config::Config& cfg, std::string_view baseURL, std::string_view code,
                              const model::PairingToken& token);

// A single-use code for the user, valid for `lifetime` from now.
core::Result<MintedOffer> MintPairingOffer(const database::Handle& db, const config::Config& cfg,
                                           std::string_view userID, std::string_view deviceName,
                                           std::string_view baseURL, std::chrono::seconds lifetime,
                                           const core::Time& now);

// The first active admin by creation, made when there is none (e-mail
// ADMIN_EMAIL, else a placeholder for the local host).
core::Result<model::User> ensureOwnerUser(const database::Handle& db, const config::Config& cfg);

// A new multi-use owner code valid for 30 days; the offer's JSON text.
core::Result<std::string> MintOwnerHubOffer(const database::Handle& db, const config::Config& cfg,
                                            std::string_view baseURL, const core::Time& now);

// A new single-use owner code valid for 24 hours, for a server's first
// pairing from its console.
core::Result<MintedOffer> MintOwnerPairLink(const database::Handle& db, const config::Config& cfg,
                                            std::string_view baseURL, const core::Time& now);

// Whether some active admin has an unrevoked device.
core::Result<bool> OwnerHasDevice(const database::Handle& db);

}  // namespace pairing
