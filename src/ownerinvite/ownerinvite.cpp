#include "ownerinvite/ownerinvite.h"

#include "config/settings_store.h"
#include "logging/logger.h"
#include "pairing/offer.h"

namespace ownerinvite {

// Gives up silently, in order, on a missing URL, backend token or hub URL, so nothing is minted
// unless all three exist. The offer is minted with options.now, then posted to the hub; each
// outcome is logged. The hub URL comes from the stored setting, falling back to cfg.HubURL.
void Publish(const database::Db& db, const config::Config& cfg, std::string_view publicURL, const Options& options) {
  if (publicURL.empty()) return;
  std::string token = config::ResolveSetting(&db, "identity_backend_token", "");
  if (token.empty()) return;
  std::string hubURL = config::ResolveSetting(&db, "identity_bind_url", cfg.HubURL);
  if (hubURL.empty()) return;
  auto offer = pairing::MintOwnerHubOffer(db, cfg, publicURL, core::Time::FromSystem(options.now()));
  if (!offer) {
    logging::Warn("ownerinvite: failed to mint owner offer", {{"error", offer.error()}});
    return;
  }
  hub::Endpoint hub{.baseURL = hubURL,
                    .rule = {.allowPrivate = cfg.FetchAllowPrivate},
                    .timeout = options.timeout,
                    .stop = options.stop};
  if (auto sent = hub::PublishOwnerOffer(hub, token, *offer); !sent) {
    // A stop request makes the failed post quiet, with no warning logged.
    if (options.stop.stop_requested()) return;  // shutting down
    logging::Warn("ownerinvite: failed to publish owner offer to the hub", {{"error", sent.error()}});
    return;
  }
  logging::Info("ownerinvite: owner offer published", {{"public_url", publicURL}});
}

}  // namespace ownerinvite
