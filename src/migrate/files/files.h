// The registered migrations, in registration order (files/list.h).
#pragma once

#include <vector>

#include "migrate/migration.h"

namespace migrate::files {

#define WK_MIGRATION(number, ...) core::Result<void> Migrate##number(const database::Handle& tx);
#include "migrate/files/list.h"
#undef WK_MIGRATION

// Each migration with its dependencies and name ("*files.Migrate1" ...).
const std::vector<Version>& versionsFromFiles();

}  // namespace migrate::files
