/*
 * Helpers the migrations share: new row ids, a statement isolated in a nested transaction, a count
 * query's single integer, and a trip's inclusive day span.
 */
#include "migrate/files/support.h"

#include <chrono>

#include "model/id.h"

namespace migrate::files {

std::string newID() { return model::NewID(); }

core::Result<std::int64_t> tryExec(const database::Handle& tx, std::string_view sql, database::Params params) {
  return tx.Transaction([&](database::Tx& sp) { return sp.Exec(sql, params); });
}

core::Result<std::int64_t> countOf(const database::Handle& tx, std::string_view sql, database::Params params) {
  auto row = tx.QueryOne(sql, params);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->Get<std::int64_t>(0);
}

std::int64_t tripDayCount(const std::optional<core::Time>& start, const std::optional<core::Time>& end) {
  if (!start || !end) return 0;
  using std::chrono::days;
  auto day = [](const core::Time& t) { return std::chrono::floor<days>(t.Local()).time_since_epoch().count(); };
  std::int64_t d = day(*end) - day(*start);
  // Start on the 3rd and end on the 5th gives d = 2, so 3 days. An end two days before the start
  // gives d = -2 and so 0.
  return d + 1 > 0 ? d + 1 : 0;
}

}  // namespace migrate::files
