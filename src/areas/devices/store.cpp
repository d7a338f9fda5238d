/*
 * Reads devices and stored invite tokens through model::Find, each list ordered newest first by
 * created_at.
 */
#include "areas/devices/store.h"

#include "model/model.h"

namespace areas::devices::store {

core::Result<std::vector<model::DeviceToken>> ActiveDevices(const database::Handle& db, std::string_view userID) {
  // An empty userID drops the user condition, so this branch lists every user's unrevoked devices.
  if (userID.empty()) return model::Find<model::DeviceToken>(db, "revoked_at IS NULL", {}, "ORDER BY created_at DESC");
  return model::Find<model::DeviceToken>(db, "user_id = ? AND revoked_at IS NULL", {database::Value(userID)},
                                         "ORDER BY created_at DESC");
}

core::Result<std::vector<model::InviteToken>> InviteTokensOf(const database::Handle& db, std::string_view userID) {
  return model::Find<model::InviteToken>(db, "user_id = ?", {database::Value(userID)}, "ORDER BY created_at DESC");
}

}  // namespace areas::devices::store
