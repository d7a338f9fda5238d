// The two database engines and their recognisable errors.
#pragma once

#include <string_view>

#include "core/error.h"

namespace database {

enum class Dialect { SQLite, Postgres };

// "sqlite" or "postgres", as logged.
std::string_view DialectName(Dialect d);

// A query that had to return a row found none.
inline constexpr core::ErrorKind kNoRows{"no rows"};
// An insert or update collided with a unique index or primary key
// (SQLite SQLITE_CONSTRAINT_UNIQUE / _PRIMARYKEY, PostgreSQL SQLSTATE 23505).
inline constexpr core::ErrorKind kUniqueViolation{"unique violation"};

}  // namespace database
