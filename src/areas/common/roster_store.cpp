/*
 * Builds one query for each roster kind by joining the membership table to users and filtering by
 * trip or group id. The rows are written as JSON through the shared column table. Both SQL strings
 * are built on the first call and then kept as function-local statics.
 */
#include "areas/common/roster_store.h"

#include "areas/common/json_rows.h"

namespace areas {
namespace {

constexpr JsonColumn kRosterColumns[] = {
    {"id", "m.id", Cell::Text},         {"user_id", "m.user_id", Cell::Text},
    {"name", "u.name", Cell::Text},     {"email", "u.email", Cell::Text},
    {"role", "m.role", Cell::Text},     {"created_at", "m.created_at", Cell::Time},
};

// The table and key names are spliced into the text; the id itself is bound through '?'.
std::string rosterSql(std::string_view table, std::string_view key) {
  return "SELECT " + SelectList(kRosterColumns) + " FROM " + std::string(table) +
         " m JOIN users u ON u.id = m.user_id WHERE m." + std::string(key) + " = ? ORDER BY m.created_at";
}

}  // namespace

core::Result<void> AppendRosterJSON(const database::Handle& db, Roster roster, std::string_view id, std::string& out) {
  static const std::string kTrip = rosterSql("trip_members", "trip_id");
  static const std::string kGroup = rosterSql("group_members", "group_id");
  // Any Roster other than Trip runs the group query.
  auto rows = db.Query(roster == Roster::Trip ? kTrip : kGroup, id);
  if (!rows) return core::Fail(rows.error());
  return AppendRowsJSON(out, *rows, kRosterColumns);
}

}  // namespace areas
