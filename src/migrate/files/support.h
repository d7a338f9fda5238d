// Helpers private to the migrations. Each migration keeps its own SQL and
// column lists: what an old migration does must not change when the live
// entities do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace migrate::files {

// A new row id, made as the entities make theirs.
std::string newID();

// Runs one statement whose failure the migration ignores. It runs in a
// savepoint, because on PostgreSQL a failed statement would otherwise spoil
// the whole surrounding transaction.
core::Result<std::int64_t> tryExec(const database::Handle& tx, std::string_view sql, database::Params params = {});
template <class... A>
requires(sizeof...(A) > 0) core::Result<std::int64_t> tryExec(const database::Handle& tx, std::string_view sql,
                                                              const A&... args) {
  const database::Value values[] = {database::Value(args)...};
  return tryExec(tx, sql, database::Params(values));
}

// The single integer a COUNT query answers.
core::Result<std::int64_t> countOf(const database::Handle& tx, std::string_view sql, database::Params params = {});
template <class... A>
requires(sizeof...(A) > 0) core::Result<std::int64_t> countOf(const database::Handle& tx, std::string_view sql,
                                                              const A&... args) {
  const database::Value values[] = {database::Value(args)...};
  return countOf(tx, sql, database::Params(values));
}

// Calendar days of a trip: both dates' calendar days in their own offsets,
// the difference plus one, never below 0; 0 without both dates.
std::int64_t tripDayCount(const std::optional<core::Time>& start, const std::optional<core::Time>& end);

}  // namespace migrate::files
