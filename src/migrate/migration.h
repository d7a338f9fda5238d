// The migration runner's vocabulary: numbered migrations with dependencies,
// applied once each in their own transaction and recorded in
// schema_migrations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/database.h"

namespace migrate {

// What a migration runs: receives the runner's transaction.
using Migration = std::function<core::Result<void>(const database::Handle& tx)>;

struct Version {
  std::int64_t ID = 0;
  Migration Func;
  std::vector<std::int64_t> DependsOn;
  std::string Name;  // written to the ledger for people, never read back
};

// A migration returns this kind (or an error wrapping it) to be tried again
// at the next start instead of failing.
inline constexpr core::ErrorKind kDeferred{"migration deferred"};

}  // namespace migrate
