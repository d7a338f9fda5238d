/*
 * Runs the user administration's queries: the user list, the active-user directory, and the hard
 * delete of a user with no devices or memberships, whose checks and deletes share one transaction.
 */
#include "areas/users/store.h"

#include "pairing/store.h"
#include "service/users.h"

namespace areas::users::store {
namespace {

// Reads column 0 of a one-row count query; a failed query passes its error on.
core::Result<std::int64_t> countOf(const database::Handle& db, std::string_view sql, std::string_view userID) {
  auto row = db.QueryOne(sql, userID);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->Get<std::int64_t>(0);
}

}  // namespace

core::Result<std::vector<model::User>> AllUsers(const database::Handle& db) {
  // No filter and no arguments; only the ordering is added.
  return model::Find<model::User>(db, "", {}, "ORDER BY created_at");
}

core::Result<void> RemovePendingUser(const database::Handle& db, std::string_view userID) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto devices = countOf(tx, "SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", userID);
    if (!devices) return std::unexpected(std::move(devices.error()));
    // Any device token row refuses the delete, whatever its state, before the membership counts
    // are read.
    if (*devices > 0) return core::Fail(core::Error::Of(kHasDeviceHistory, kHasDeviceHistory.name));
    for (std::string_view sql : {"SELECT COUNT(*) FROM group_members WHERE user_id = ?",
                                 "SELECT COUNT(*) FROM trip_members WHERE user_id = ?"}) {
      auto n = countOf(tx, sql, userID);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n > 0) return core::Fail(core::Error::Of(kHasMembership, kHasMembership.name));
    }
    // Loads the user, so a missing one fails with the load error before anything is deleted.
    if (auto user = model::FindByID<model::User>(tx, userID); !user) return std::unexpected(std::move(user.error()));
    // Pairing tokens are deleted before the user row, inside the same transaction, so a failure in
    // either step rolls back both.
    if (auto r = pairing::DeletePairingTokens(tx, userID); !r) return r;
    if (auto r = service::DeleteUserForGood(tx, userID); !r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

core::Result<database::Rows> Directory(const database::Handle& db) {
  return db.Query(
      "SELECT id, name, email, role FROM users WHERE is_active = ? AND deleted_at IS NULL ORDER BY created_at", true);
}

}  // namespace areas::users::store
