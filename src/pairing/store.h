// The writes of pairing's tables (devices, pairing codes, stored hub
// invites), kept here so every other module calls one owner. Every
// function takes the handle it is given, so it joins the caller's
// transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace pairing {

// ---- devices (device_tokens) ----

// Stores a new device, filling in an empty id and its creation time.
core::Result<void> CreateDevice(const database::Handle& db, model::DeviceToken& device);

// The device, revoked or not, whose token hashes to `tokenHash`; kNoRows when none.
core::Result<model::DeviceToken> FindDeviceByTokenHash(const database::Handle& db, std::string_view tokenHash);

// Stamps the device as seen `now`.
core::Result<void> MarkDeviceSeen(const database::Handle& db, std::string_view deviceID, const core::Time& now);

// Revokes the unrevoked device `deviceID`, only the owner's unless
// `ownerID` is empty; the rows changed.
core::Result<std::int64_t> RevokeDevice(const database::Handle& db, std::string_view deviceID,
                                        std::string_view ownerID, const core::Time& now);

// ---- pairing codes (pairing_tokens) ----

// Marks the code used unless someone else did first: the one guard of
// single use. The rows changed (0 when it was already used).
core::Result<std::int64_t> ClaimPairingToken(const database::Handle& db, std::string_view tokenHash,
                                             const core::Time& now);

// Records which key and device redeemed a single-use code, for replays.
core::Result<std::int64_t> RecordRedemption(const database::Handle& db, std::string_view tokenHash,
                                            std::string_view idempotencyKey, std::string_view deviceID);

// Ends the unused share links of a trip, or of every trip of a group: a
// link must not outlive what it shares.
core::Result<void> EndTripShareLinks(const database::Handle& db, std::string_view tripID, const core::Time& now);
core::Result<void> EndGroupShareLinks(const database::Handle& db, std::string_view groupID, const core::Time& now);

// Removes every pairing code of the user.
core::Result<void> DeletePairingTokens(const database::Handle& db, std::string_view userID);

// ---- stored hub invites (invite_tokens) ----

// Stores the hub invite for `row.UserID`, replacing token and label of the
// caller's own row with that invite id; 0 when the id belongs to someone else.
core::Result<std::int64_t> UpsertInviteToken(const database::Handle& db, const model::InviteToken& row);

}  // namespace pairing
