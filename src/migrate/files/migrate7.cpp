// Identities for trips from before trips travelled between installations:
// a uid, and this installation as their origin.
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"

namespace migrate::files {

core::Result<void> Migrate7(const database::Handle& tx) {
  auto trips = tx.Query("SELECT id FROM trips WHERE uid = '' OR uid IS NULL");
  if (!trips || trips->empty()) return {};

  std::string serverID;
  if (auto row = tx.QueryOne("SELECT server_id FROM server_identities ORDER BY server_id LIMIT 1")) {
    serverID = row->Get<std::string>(0).value_or("");
  }
  for (database::Row row : *trips) {
    auto id = row.Get<std::string>(0);
    if (!id) continue;
    (void)tryExec(tx, "UPDATE trips SET uid = ?, origin_server_id = ? WHERE id = ?", newID(), serverID, *id);
  }
  logging::Info("backfilled trip identity", {{"count", trips->size()}});
  return {};
}

}  // namespace migrate::files
