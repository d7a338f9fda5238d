// Trip share links: an offer whose redemption makes a new member with a
// role on this trip (the pair endpoint does the redeeming).
#include <algorithm>

#include "areas/common/fields.h"
#include "areas/common/loose_body.h"
#include "areas/trips/trip_handler.h"
#include "core/text.h"
#include "middleware/access.h"
#include "model/model.h"
#include "pairing/offer.h"
#include "service/trips.h"

namespace areas::trips {
namespace {

constexpr std::int64_t kDefaultShareMinutes = 7 * 24 * 60;
// A share link is a credential that makes accounts; it does not live for ever.
constexpr std::int64_t kMaxShareMinutes = 30 * 24 * 60;

}  // namespace

core::Result<void> TripHandler::ShareTrip(http::Context& c) const {
  const auto& db = db_;
  const auto& cfg = cfg_;
  const core::Time now = core::Time::FromSystem(now_());
  auto tripID = IDParam(c, "id", "trip not found");
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db, *tripID, true); !r) return r;
  if (!service::LoadTrip(db, *tripID)) return core::HttpFail(404, "trip not found");

  LooseBody body(c);
  if (auto r = body.Fits({{"name", Text::Line}}); !r) return r;
  std::string role = body.String("role");
  if (role.empty()) role = middleware::kTripRoleViewer;
  if (role != middleware::kTripRoleEditor && role != middleware::kTripRoleViewer) {
    return core::HttpFail(400, "role must be editor or viewer");
  }
  std::string url = pairing::resolveConnectPublicURL(db, cfg);
  if (url.empty()) return core::HttpFail(409, std::string(pairing::kNoReachableAddress));

  std::int64_t minutes = body.Int("ttl_minutes");
  minutes = minutes <= 0 ? kDefaultShareMinutes : std::min(minutes, kMaxShareMinutes);
  model::PairingToken token;
  token.TripID = *tripID;
  token.TripRole = role;
  token.InviteeName = std::string(core::TrimSpace(body.String("name")));
  token.ExpiresAt = core::Time{now.instant + std::chrono::minutes(minutes), 0};
  auto code = pairing::mintPairingToken(db, token);
  if (!code) return core::HttpFail(500, "failed to create share link", std::move(code.error()));
  return c.JSON(200, pairing::buildPairingOffer(cfg, url, *code, token).ToJSON());
}

}  // namespace areas::trips
