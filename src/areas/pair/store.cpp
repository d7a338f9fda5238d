#include "areas/pair/store.h"

#include "model/id.h"

namespace areas::pair::store {

core::Result<std::int64_t> ClaimCode(const database::Handle& db, std::string_view tokenHash, const core::Time& now) {
  return db.Exec("UPDATE pairing_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL", now, tokenHash);
}

core::Result<std::int64_t> StampConsumed(const database::Handle& db, std::string_view tokenHash,
                                         std::string_view idempotencyKey, std::string_view deviceID) {
  return db.Exec(
      "UPDATE pairing_tokens SET consumed_idempotency_key = ?, consumed_device_token_id = ? WHERE token_hash = ?",
      idempotencyKey, deviceID, tokenHash);
}

core::Result<std::int64_t> UpsertTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID, std::string_view role, const core::Time& now) {
  return db.Exec(
      "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (trip_id, user_id) DO UPDATE SET role = excluded.role",
      model::NewID(), tripID, userID, role, now);
}

}  // namespace areas::pair::store
