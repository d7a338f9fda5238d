#include "areas/devices/store.h"

#include "model/model.h"

namespace areas::devices::store {

core::Result<std::vector<model::DeviceToken>> ActiveDevices(const database::Handle& db, std::string_view userID) {
  if (userID.empty()) return model::Find<model::DeviceToken>(db, "revoked_at IS NULL", {}, "ORDER BY created_at DESC");
  return model::Find<model::DeviceToken>(db, "user_id = ? AND revoked_at IS NULL", {database::Value(userID)},
                                         "ORDER BY created_at DESC");
}

core::Result<std::int64_t> RevokeDevice(const database::Handle& db, std::string_view id, std::string_view ownerID,
                                        const core::Time& now) {
  if (ownerID.empty()) {
    return db.Exec("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", now, id);
  }
  return db.Exec("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL", now,
                 id, ownerID);
}

core::Result<std::int64_t> UpsertInviteToken(const database::Handle& db, const model::InviteToken& row) {
  // The conflict update is limited to the caller's own row, so nobody can
  // take over (or overwrite) an invite that someone else stored.
  return db.Exec(
      "INSERT INTO invite_tokens (id, hub_invite_id, user_id, token, label, created_at) VALUES (?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (hub_invite_id) DO UPDATE SET token = excluded.token, label = excluded.label"
      " WHERE invite_tokens.user_id = excluded.user_id",
      row.ID, row.HubInviteID, row.UserID, row.Token, row.Label, row.CreatedAt);
}

core::Result<std::vector<model::InviteToken>> InviteTokensOf(const database::Handle& db, std::string_view userID) {
  return model::Find<model::InviteToken>(db, "user_id = ?", {database::Value(userID)}, "ORDER BY created_at DESC");
}

}  // namespace areas::devices::store
