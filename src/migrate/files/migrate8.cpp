// Uploaders for photos from before uploaders were recorded: the owner of
// the photo's trip.
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"

namespace migrate::files {

core::Result<void> Migrate8(const database::Handle& tx) {
  auto changed =
      tryExec(tx,
              "UPDATE photos SET user_id = (SELECT trips.user_id FROM trips WHERE trips.id = photos.trip_id) "
              "WHERE user_id IS NULL AND trip_id IS NOT NULL AND EXISTS (SELECT 1 FROM trips WHERE "
              "trips.id = photos.trip_id AND trips.user_id IS NOT NULL)");
  if (changed && *changed > 0) logging::Info("backfilled photo uploader", {{"count", *changed}});
  return {};
}

}  // namespace migrate::files
