// Device kinds for devices from before kinds existed.
#include "migrate/files/files.h"
#include "migrate/files/support.h"

namespace migrate::files {

core::Result<void> Migrate6(const database::Handle& tx) {
  (void)tryExec(tx, "UPDATE devices SET kind = 'user' WHERE kind = '' OR kind IS NULL");
  return {};
}

}  // namespace migrate::files
