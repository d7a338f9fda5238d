/*
 * Thin functions over the pairing tables, each running one statement on the handle it is given, so
 * each acts inside whatever transaction that handle carries. The counting writes return the
 * affected row count from Exec, and callers read that count as the outcome. ClaimPairingToken's
 * update on used_at IS NULL yields 1 for the first claimant and 0 afterwards, and
 * UpsertInviteToken yields 0 when the conflicting row belongs to another user. The void writes
 * drop the count and only pass an error on.
 */
#include "pairing/store.h"

namespace pairing {

core::Result<void> CreateDevice(const database::Handle& db, model::DeviceToken& device) {
  return model::Create(db, device);
}

core::Result<model::DeviceToken> FindDeviceByTokenHash(const database::Handle& db, std::string_view tokenHash) {
  return model::First<model::DeviceToken>(db, "token_hash = ?", {database::Value(tokenHash)});
}

core::Result<void> MarkDeviceSeen(const database::Handle& db, std::string_view deviceID, const core::Time& now) {
  // The row count is dropped, so an unknown device id is not an error here.
  auto n = db.Exec("UPDATE device_tokens SET last_seen_at = ? WHERE id = ?", now, deviceID);
  // The error is moved into a new unexpected because the result type changes from a count to void.
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

core::Result<std::int64_t> RevokeDevice(const database::Handle& db, std::string_view deviceID,
                                        std::string_view ownerID, const core::Time& now) {
  // An empty owner means no owner filter. The revoked_at IS NULL guard keeps the first revocation
  // time, so a repeat call returns 0.
  if (ownerID.empty()) {
    return db.Exec("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", now, deviceID);
  }
  return db.Exec("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL", now,
                 deviceID, ownerID);
}

core::Result<std::int64_t> ClaimPairingToken(const database::Handle& db, std::string_view tokenHash,
                                             const core::Time& now) {
  // The check and the stamp are one UPDATE, so two concurrent claims cannot both find used_at
  // null; a count of 1 means this caller won.
  return db.Exec("UPDATE pairing_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL", now, tokenHash);
}

core::Result<std::int64_t> RecordRedemption(const database::Handle& db, std::string_view tokenHash,
                                            std::string_view idempotencyKey, std::string_view deviceID) {
  // This has no used_at guard: it overwrites whatever key and device were stored for this hash
  // before, whether or not the code was claimed.
  return db.Exec(
      "UPDATE pairing_tokens SET consumed_idempotency_key = ?, consumed_device_token_id = ? WHERE token_hash = ?",
      idempotencyKey, deviceID, tokenHash);
}

core::Result<void> EndTripShareLinks(const database::Handle& db, std::string_view tripID, const core::Time& now) {
  auto n = db.Exec("UPDATE pairing_tokens SET used_at = ? WHERE trip_id = ? AND used_at IS NULL", now, tripID);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

core::Result<void> EndGroupShareLinks(const database::Handle& db, std::string_view groupID, const core::Time& now) {
  // The subquery reaches trips through group_id, so the links of every trip in the group end in
  // one statement, and links already used keep their used_at.
  auto n = db.Exec(
      "UPDATE pairing_tokens SET used_at = ? WHERE used_at IS NULL"
      " AND trip_id IN (SELECT id FROM trips WHERE group_id = ?)",
      now, groupID);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

core::Result<void> DeletePairingTokens(const database::Handle& db, std::string_view userID) {
  // Deletes used and unused codes alike, whatever trip they belong to.
  auto n = db.Exec("DELETE FROM pairing_tokens WHERE user_id = ?", userID);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

// When hub_invite_id conflicts with another user's row, the WHERE fails, nothing changes and Exec
// reports 0. The id and created_at of an existing row are never replaced.
core::Result<std::int64_t> UpsertInviteToken(const database::Handle& db, const model::InviteToken& row) {
  // The conflict update is limited to the caller's own row, so nobody can
  // take over (or overwrite) an invite that someone else stored.
  return db.Exec(
      "INSERT INTO invite_tokens (id, hub_invite_id, user_id, token, label, created_at) VALUES (?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (hub_invite_id) DO UPDATE SET token = excluded.token, label = excluded.label"
      " WHERE invite_tokens.user_id = excluded.user_id",
      row.ID, row.HubInviteID, row.UserID, row.Token, row.Label, row.CreatedAt);
}

}  // namespace pairing
