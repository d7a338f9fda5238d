// PostgreSQL-only clean-ups of columns that older builds kept there: PostGIS
// locations (folded into lat/lng), the abandoned OIDC subject, and the
// share columns of pairing tokens. Every statement is best effort.
#include <algorithm>
#include <fmt/format.h>

#include "migrate/files/files.h"
#include "migrate/files/support.h"
#include "model/schema.h"

namespace migrate::files {
namespace {

void migrateLocationColumns(const database::Handle& tx) {
  std::vector<const char*> withLocation;
  for (const char* table : {"places", "photos", "events"}) {
    // A failed look counts as no column.
    auto columns = model::ColumnNames(tx, table);
    if (columns && std::find(columns->begin(), columns->end(), "location") != columns->end()) {
      withLocation.push_back(table);
    }
  }
  if (withLocation.empty()) return;
  (void)tryExec(tx, "CREATE EXTENSION IF NOT EXISTS postgis");
  for (const char* table : withLocation) {
    (void)tryExec(tx, fmt::format("UPDATE {} SET lat = ST_Y(location::geometry), lng = ST_X(location::geometry) "
                                  "WHERE location IS NOT NULL",
                                  table));
    (void)tryExec(tx, fmt::format("DROP INDEX IF EXISTS idx_{}_location", table));
    (void)tryExec(tx, fmt::format("ALTER TABLE {} DROP COLUMN location", table));
  }
}

constexpr const char* kStatements[] = {
    "DROP INDEX IF EXISTS idx_users_oidc_subject_unique",
    "ALTER TABLE users DROP COLUMN IF EXISTS oidc_subject",
    // Pairing tokens that share a trip or a group.
    "ALTER TABLE pairing_tokens ALTER COLUMN user_id DROP NOT NULL",
    "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS trip_id uuid",
    "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS trip_role text NOT NULL DEFAULT ''",
    "CREATE INDEX IF NOT EXISTS idx_pairing_tokens_trip_id ON pairing_tokens(trip_id) WHERE trip_id IS NOT NULL",
    "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS group_id uuid",
    "CREATE INDEX IF NOT EXISTS idx_pairing_tokens_group_id ON pairing_tokens(group_id) WHERE group_id IS NOT NULL",
};

}  // namespace

core::Result<void> Migrate9(const database::Handle& tx) {
  if (!tx.IsPostgres()) return {};
  migrateLocationColumns(tx);
  for (const char* sql : kStatements) (void)tryExec(tx, sql);
  return {};
}

}  // namespace migrate::files
