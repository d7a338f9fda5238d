// One way to turn query rows into JSON: a table of columns, each with its
// JSON key, its SQL expression and how its cell is written. The same table
// gives the SELECT list, so the two cannot drift apart.
//
//   constexpr areas::JsonColumn kMemberColumns[] = {
//       {"id", "tm.id", areas::Cell::Text},
//       {"created_at", "tm.created_at", areas::Cell::Time},
//   };
//   auto rows = db.Query("SELECT " + areas::SelectList(kMemberColumns) + " FROM trip_members tm ...", tripID);
//   std::string out = R"({"data":)";
//   if (auto r = areas::AppendRowsJSON(out, *rows, kMemberColumns); !r) return ...;
//   out += '}';
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/rows.h"

namespace areas {

enum class Cell { Text, Int, Bool, Real, Time, Object };

struct JsonColumn {
  std::string_view key;
  std::string_view sql;
  Cell cell;
  bool omitEmpty = false;  // left out when null (an object also when empty); else null is written
};

// "expr1, expr2, ...": the columns in table order.
std::string SelectList(std::span<const JsonColumn> columns);

// Appends one row as a JSON object, the i-th result column written as columns[i].
core::Result<void> AppendRowJSON(std::string& out, const database::Row& row, std::span<const JsonColumn> columns);

// Appends the rows as a JSON array of objects.
core::Result<void> AppendRowsJSON(std::string& out, const database::Rows& rows, std::span<const JsonColumn> columns);

}  // namespace areas
