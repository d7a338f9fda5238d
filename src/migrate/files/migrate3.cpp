// At most one default container per day (unscheduled) and per trip
// (shortlist), so concurrent saves of a trip cannot make two.
#include "migrate/files/files.h"

namespace migrate::files {

core::Result<void> Migrate3(const database::Handle& tx) {
  for (const char* sql : {
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_unscheduled_per_day ON trip_containers (trip_id, "
           "day_number) WHERE kind = 'unscheduled'",
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_shortlist_per_trip ON trip_containers (trip_id) WHERE "
           "kind = 'shortlist'",
       }) {
    if (auto r = tx.Exec(sql); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

}  // namespace migrate::files
