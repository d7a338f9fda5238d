// Which engine a DATABASE_URL names, and where its SQLite file lives.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "database/dialect.h"

namespace database {

struct Dialector {
  Dialect dialect = Dialect::SQLite;
  std::string dsn;  // what Open takes
  bool IsPostgres() const { return dialect == Dialect::Postgres; }
};

// "postgres://..." and "postgresql://..." are PostgreSQL; anything else is
// an SQLite data source ("sqlite:" prefix dropped), and an empty one means
// "wanderkin.db" in `dataDir` (or "./data"). The SQLite file's folder is made
// (mode 0755). On failure the error reads "failed to create sqlite db dir
// %q: %v" or "failed to create data dir %q: %v"; the caller writes it to
// standard error and ends the process with status 1.
core::Result<Dialector> resolveDialector(std::string_view databaseURL, std::string_view dataDir);

}  // namespace database
