// The low-level pieces of pairing, without HTTP: the installation's
// permanent identity, pairing-code hashing, device-token making (random or
// derived, so a retried pairing gets the token it was issued before), the
// placeholder members that pairing creates, and two bulk invalidations.
//
// Every function takes the handle it is given, so callers can run it inside
// their transaction.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"
#include "tokens/tokens.h"

namespace pairing {

// This installation's identity: a server id and a NaCl box (Curve25519) key pair.
struct Identity {
  std::string ServerID;
  std::array<unsigned char, 32> PublicKey{};
  std::array<unsigned char, 32> SecretKey{};

  // The public key as standard base 64 (44 characters).
  std::string PublicKeyB64() const;
};

// The stored identity, made on first call. When two callers race, both end
// with the one row that was stored first. A stored key that is not base 64
// of exactly 32 bytes fails with "pairing: invalid stored public key" (or
// "... secret key") and the row is left alone.
core::Result<Identity> LoadOrCreateIdentity(const database::Handle& db);

// The installation-wide key behind derived device tokens (setting
// "pairing_idempotency_secret", 64 lower-case hex digits), made on first
// use. Fails when the secure random source does: a guessable secret would
// make every derived device token guessable.
core::Result<std::string> GetOrCreateIdempotencySecret(const database::Handle& db);

// "wkd_" + hex HMAC-SHA256 under the secret's text of idempotencyKey +
// tokenHash. The same inputs always give the same token.
std::string DeriveDeviceToken(std::string_view secret, std::string_view idempotencyKey, std::string_view tokenHash);

// A random device token and its stored hash.
using tokens::NewDeviceToken;

// SHA-256 of the pairing code's text, 64 lower-case hex digits.
std::string HashPairingToken(std::string_view code);

// For member invites: the pending member holding `identityHash` (renamed
// when a different non-empty name is given), else a new member with a
// placeholder address. Only a pending member is ever found: an active plain
// member with a pending placeholder address who never paired a device. When
// anyone else holds the hash, the new member is made without it. A blank
// name gives "Member".
core::Result<model::User> GetOrCreatePendingMember(const database::Handle& db, std::string_view name,
                                                   std::string_view identityHash);

// For trip share links: always a new member, named after the token's
// invitee, else the device, else "Invitee".
core::Result<model::User> CreateMemberFromShareToken(const database::Handle& db, const model::PairingToken& token,
                                                     std::string_view deviceName);

// Marks every unused pairing code of the user as used now.
core::Result<void> InvalidateUnusedTokens(const database::Handle& db, std::string_view userID);

// Revokes every unrevoked device token of the user now.
core::Result<void> RevokeActiveDevices(const database::Handle& db, std::string_view userID);

// A user's devices: whether one is unrevoked, and how many were ever paired.
struct DeviceStatus {
  bool HasJoined = false;
  std::int64_t DeviceCount = 0;
};

// The device status of each listed user (users without devices are left
// out and read as the zero status). No query for an empty list.
core::Result<std::unordered_map<std::string, DeviceStatus>> DeviceStatusesByUser(
    const database::Handle& db, const std::vector<std::string>& userIDs);

}  // namespace pairing
