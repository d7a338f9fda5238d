/*
 * Redeems a pairing code for a device token. Pair parses and checks the body, then looks up the
 * code by its hash. From there it takes one of three paths: it replays an earlier redemption for
 * the same idempotency key, hands back a device that a multi-use code already paired for that key,
 * or creates a new device inside one transaction. Codes that name a trip make a new member of that
 * trip, while other codes bind the device to the code's active user. answer shapes every success
 * reply: 201 for a new device and 200 for a handed-back one. Every refusal about the code itself
 * gives the same 400 message, and only a device that could not be stored gives a 500.
 */
#include "areas/pair/pair_handler.h"

#include <algorithm>
#include <cctype>

#include "areas/common/fields.h"
#include "core/text.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "model/model.h"
#include "pairing/offer.h"
#include "pairing/pairing.h"
#include "pairing/store.h"
#include "service/trips.h"
#include "service/users.h"
#include "tokens/tokens.h"

namespace areas::pair {
namespace {

// Why a code fails is never told: a guesser learns nothing.
constexpr std::string_view kInvalidCode = "invalid or expired code";
// Used for every 500 in which the device or its token could not be made.
constexpr std::string_view kDeviceFailed = "failed to create device token";

// Inside the redemption: the device could not be stored (everything else
// that fails there is an unusable code).
inline constexpr core::ErrorKind kDeviceInsert{"device insert"};

// Every refusal that concerns the code goes through here, so all of them read the same.
core::Result<void> invalidCode() { return core::HttpFail(400, std::string(kInvalidCode)); }

// Exactly 64 hex digits of either case. The unsigned char parameter keeps isxdigit defined for
// bytes above 127.
bool isHexKey(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](unsigned char ch) { return std::isxdigit(ch); });
}

// An absent field becomes an empty string, so later checks only need to test for emptiness.
std::string trimmed(std::optional<std::string> s) { return std::string(core::TrimSpace(s.value_or(""))); }

// What the transaction hands back on success: the user the device belongs to and the stored
// device.
struct Redeemed {
  model::User user;
  model::DeviceToken device;
};

}  // namespace

core::Result<void> PairHandler::answer(http::Context& c, int status, const std::string& deviceToken,
                                       const model::DeviceToken& device, const model::User& user,
                                       const model::PairingToken& token) const {
  boost::json::object out{
      {"device_token", deviceToken},
      {"user", {{"id", user.ID}, {"name", user.Name}, {"role", user.Role}}},
      {"backend", {{"name", pairing::workspaceName(cfg_)}}},
      {"device_id", device.ID},
  };
  // Only codes that name a trip add trip_id, and this applies to both new pairings and replays.
  if (token.TripID) out["trip_id"] = *token.TripID;
  return c.JSON(status, std::move(out));
}

core::Result<void> PairHandler::Pair(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  BodyFields f(*body);
  std::string code = trimmed(f.String("code"));
  std::string deviceName = trimmed(f.String("device_name", Text::Line));
  std::string key = trimmed(f.String("idempotency_key"));
  // Runs after all three reads, so a field of the wrong type fails the request as one bad body.
  if (auto r = f.Check(); !r) return r;
  if (code.empty()) return core::HttpFail(400, "code is required");
  // An empty key means no idempotency; any other key must be exactly 64 hex digits.
  if (!key.empty() && !isHexKey(key)) return core::HttpFail(400, "invalid idempotency_key");

  // Codes are stored only as hashes, so the lookup goes by the hash of the trimmed code.
  const std::string tokenHash = pairing::HashPairingToken(code);
  auto token = model::FindByID<model::PairingToken>(db_, tokenHash);
  if (!token) return invalidCode();
  // A used code can only be replayed, and only by the key recorded with a device at its
  // redemption.
  if (token->UsedAt) {
    if (!key.empty() && token->ConsumedIdempotencyKey == key && token->ConsumedDeviceTokenID) {
      return replayPairedToken(c, *token, key);
    }
    return invalidCode();
  }
  const core::Time now = core::Time::FromSystem(now_());
  // The code expires at ExpiresAt itself: a request at that exact instant is refused.
  if (!(now.instant < token->ExpiresAt.instant)) return invalidCode();

  std::string deviceToken;
  // A keyed token is derived from the secret, the key and the code's hash, so a retry with the
  // same key produces the same token.
  if (!key.empty()) {
    auto secret = pairing::GetOrCreateIdempotencySecret(db_);
    if (!secret) return core::HttpFail(500, std::string(kDeviceFailed), std::move(secret.error()));
    deviceToken = pairing::DeriveDeviceToken(*secret, key, tokenHash);
    // Multi-use codes keep no redemption record, so a retry is recognized by finding the derived
    // token's hash on an existing device.
    if (token->MultiUse) {
      // A retried multi-use pairing: the key already paired its device.
      auto known = pairing::FindDeviceByTokenHash(db_, tokens::HashToken(deviceToken));
      if (known) {
        // A revoked device stays revoked: no dead token answered as a success.
        if (known->RevokedAt) return invalidCode();
        auto user = service::FindActiveUser(db_, known->UserID);
        if (!user) return invalidCode();
        return answer(c, 200, deviceToken, *known, *user, *token);
      }
    }
  } else {
    // Without a key the token is random, and no retry can reproduce it.
    auto issued = pairing::NewDeviceToken();
    if (!issued) return core::HttpFail(500, std::string(kDeviceFailed), std::move(issued.error()));
    deviceToken = issued->token;
  }

  // The claim, the device and the record of who redeemed it commit together:
  // a code is never used up without the device it paid for.
  auto redeemed = db_.Transaction([&](database::Tx& tx) -> core::Result<Redeemed> {
    // The claim comes first. When it updates zero rows, another request already won, and the whole
    // transaction fails as an invalid code.
    if (!token->MultiUse) {
      auto claimed = pairing::ClaimPairingToken(tx, tokenHash, now);
      if (!claimed) return std::unexpected(std::move(claimed.error()));
      if (*claimed == 0) return core::Fail("pair: code already redeemed");
    }
    Redeemed out;
    if (token->TripID) {
      // A link of a trip deleted since (or before ending links was done).
      if (auto trip = service::LoadTrip(tx, *token->TripID); !trip) return std::unexpected(std::move(trip.error()));
      auto user = pairing::CreateMemberFromShareToken(tx, *token, deviceName);
      if (!user) return std::unexpected(std::move(user.error()));
      // Only an exact editor role grants editor; every other value falls back to viewer.
      std::string_view role =
          token->TripRole == middleware::kTripRoleEditor ? middleware::kTripRoleEditor : middleware::kTripRoleViewer;
      if (auto r = service::SetTripMemberRole(tx, *token->TripID, user->ID, role, now); !r) {
        return std::unexpected(std::move(r.error()));
      }
      out.user = std::move(*user);
    } else {
      if (!token->UserID) return core::Fail("pair: code names no user");
      auto user = service::FindActiveUser(tx, *token->UserID);
      if (!user) return std::unexpected(std::move(user.error()));
      out.user = std::move(*user);
    }
    out.device.UserID = out.user.ID;
    // A device sent without a name is stored as "Device".
    out.device.Name = deviceName.empty() ? "Device" : deviceName;
    out.device.Kind = std::string(middleware::kDeviceKindUser);
    out.device.TokenHash = tokens::HashToken(deviceToken);
    if (auto r = pairing::CreateDevice(tx, out.device); !r) {
      // Tagged with kDeviceInsert so the caller answers 500 instead of invalid code.
      return core::Fail(core::Error::Wrap("pair: store device", core::Error::Of(kDeviceInsert, r.error().Text())));
    }
    // Only keyed single-use codes record their redemption, because that record is what
    // replayPairedToken later checks.
    if (!key.empty() && !token->MultiUse) {
      if (auto r = pairing::RecordRedemption(tx, tokenHash, key, out.device.ID); !r) {
        return core::Fail(core::Error::Wrap("pair: record redemption", core::Error::Of(kDeviceInsert, r.error().Text())));
      }
    }
    return out;
  });
  // Every failure except a device insert, including a lost claim, a deleted trip or an inactive
  // user, reads as an invalid code.
  if (!redeemed) {
    if (redeemed.error().Is(kDeviceInsert)) {
      return core::HttpFail(500, std::string(kDeviceFailed), std::move(redeemed.error()));
    }
    return invalidCode();
  }
  return answer(c, 201, deviceToken, redeemed->device, redeemed->user, *token);
}

// Re-derives the token from the key and accepts it only when it matches the recorded device's
// hash, so no other key can obtain that device.
core::Result<void> PairHandler::replayPairedToken(http::Context& c, const model::PairingToken& token,
                                                  const std::string& idempotencyKey) const {
  auto secret = pairing::GetOrCreateIdempotencySecret(db_);
  // Unlike a new pairing, a missing secret here is answered as an invalid code and not as a 500.
  if (!secret) return invalidCode();
  std::string deviceToken = pairing::DeriveDeviceToken(*secret, idempotencyKey, token.TokenHash);
  auto device = model::FindByID<model::DeviceToken>(db_, *token.ConsumedDeviceTokenID);
  if (!device || device->TokenHash != tokens::HashToken(deviceToken)) return invalidCode();
  // A revoked device stays revoked: no dead token answered as a success.
  if (device->RevokedAt) return invalidCode();
  auto user = service::FindActiveUser(db_, device->UserID);
  if (!user) return invalidCode();
  return answer(c, 200, deviceToken, *device, *user, token);
}

}  // namespace areas::pair
