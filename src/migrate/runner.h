// The migration runner: brings a database of any earlier state, or an empty
// one, to the current schema. Each migration runs once, in its own
// transaction together with its row in the ledger `schema_migrations`
// (id, name, applied_at in UTC).
#pragma once

#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "migrate/migration.h"

namespace migrate {

// Creates or completes the ledger, refuses a database that a newer build
// migrated further, then applies every version not yet recorded, in the
// order of `order`. A version that answers kDeferred (even wrapped) is
// logged and tried again at the next Run; any other failure stops the run
// with "migration <id> (<name>): <cause>" and leaves that version unrecorded.
core::Result<void> Run(const database::Handle& db, const std::vector<Version>& versions);

// The run order, wave by wave: each wave is every remaining version whose
// dependencies are all placed, sorted by id. So 1, 2 (needs 1) and 3 run
// as 1, 3, 2.
core::Result<std::vector<Version>> order(const std::vector<Version>& versions);

// Fails when the ledger's highest id exceeds the highest registered one.
core::Result<void> guardNewerDatabase(const database::Handle& db, const std::vector<Version>& versions);

// The error a migration returns to be deferred to the next start.
core::Error Deferred(std::string reason);

}  // namespace migrate
