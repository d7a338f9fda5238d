// The registered migrations, in registration order.
#pragma once

#include <vector>

#include "migrate/migration.h"

namespace migrate::files {

core::Result<void> Migrate1(const database::Handle& tx);
core::Result<void> Migrate2(const database::Handle& tx);
core::Result<void> Migrate3(const database::Handle& tx);
core::Result<void> Migrate4(const database::Handle& tx);
core::Result<void> Migrate5(const database::Handle& tx);
core::Result<void> Migrate6(const database::Handle& tx);
core::Result<void> Migrate7(const database::Handle& tx);
core::Result<void> Migrate8(const database::Handle& tx);
core::Result<void> Migrate9(const database::Handle& tx);
core::Result<void> Migrate10(const database::Handle& tx);
core::Result<void> Migrate11(const database::Handle& tx);

// IDs 1 to 11 with their dependencies and names ("*files.Migrate1" ...).
const std::vector<Version>& versionsFromFiles();

}  // namespace migrate::files
