// One event per source URL: older builds could import the same event twice.
#include "migrate/files/files.h"

namespace migrate::files {

core::Result<void> Migrate2(const database::Handle& tx) {
  // The earliest event of each URL keeps it (equal times: the smaller id);
  // the others lose theirs, so the unique index can be built. NULL times
  // count as earliest on both engines.
  auto settled = tx.Exec(
      "UPDATE events SET source_url = '' WHERE id IN ("
      "SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY source_url ORDER BY created_at NULLS FIRST, id) "
      "AS rn FROM events WHERE source_url IS NOT NULL AND source_url != '') ranked WHERE rn > 1)");
  if (!settled) return core::Wrapped("settle events sharing a source url", std::move(settled.error()));
  auto index = tx.Exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_events_source_url_unique ON events (source_url) WHERE source_url != ''");
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}

}  // namespace migrate::files
