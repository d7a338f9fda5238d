/*
 * Writes query rows as JSON text directly into a caller's string. AppendRowsJSON wraps the rows in
 * brackets, and AppendRowJSON wraps each row in braces. AppendRowJSON passes result column i with
 * columns[i] to appendCell, which reads the cell by its Cell kind. A read error comes back wrapped
 * with the column's key, and whatever was appended stays in out. SelectList joins the same table's
 * SQL expressions, so the SELECT order matches the JSON columns.
 */
#include "areas/common/json_rows.h"

#include <boost/json/object.hpp>

#include "core/json_text.h"
#include "core/time.h"
#include "http/json.h"

namespace areas {
namespace {

// Appends `"key":value` for one cell (with a leading comma unless first);
// nothing when the cell is to be left out.
core::Result<void> appendCell(std::string& out, const database::Row& row, size_t i, const JsonColumn& col) {
  // out is never empty here, because AppendRowJSON writes '{' first. A comma is needed only when
  // something follows that brace.
  auto key = [&] {
    if (out.back() != '{') out += ',';
    out += '"';
    out.append(col.key);
    out += "\":";
  };
  // Object cells skip this branch. They are read as an optional, and one that reads as absent is
  // written as {} rather than null.
  if (row.IsNull(i) && col.cell != Cell::Object) {
    if (col.omitEmpty) return {};
    // The key is written only after the cell is known to be wanted and readable, so an omitted or
    // failed cell leaves no dangling key.
    key();
    out += "null";
    return {};
  }
  switch (col.cell) {
    case Cell::Text: {
      auto v = row.Get<std::string>(i);
      if (!v) return core::Fail(v.error());
      key();
      http::AppendJSONString(out, *v);
      return {};
    }
    case Cell::Int: {
      auto v = row.Get<std::int64_t>(i);
      if (!v) return core::Fail(v.error());
      key();
      core::AppendJSONNumber(out, *v);
      return {};
    }
    case Cell::Bool: {
      auto v = row.Get<bool>(i);
      if (!v) return core::Fail(v.error());
      key();
      out += *v ? "true" : "false";
      return {};
    }
    case Cell::Real: {
      auto v = row.Get<double>(i);
      if (!v) return core::Fail(v.error());
      key();
      core::AppendJSONNumber(out, *v);
      return {};
    }
    case Cell::Time: {
      auto v = row.Get<core::Time>(i);
      if (!v) return core::Fail(v.error());
      key();
      http::AppendJSONString(out, core::FormatRfc3339(*v));
      return {};
    }
    case Cell::Object: {
      auto v = row.Get<std::optional<boost::json::object>>(i);
      if (!v) return core::Fail(v.error());
      // With omitEmpty set, both an absent object and an empty one leave the key out.
      if (col.omitEmpty && (!*v || (*v)->empty())) return {};
      key();
      if (*v) {
        http::AppendJSON(out, **v);
      } else {
        out += "{}";
      }
      return {};
    }
  }
  // Reached only for a Cell value outside the enum; such a cell writes nothing.
  return {};
}

}  // namespace

// An empty table gives an empty string.
std::string SelectList(std::span<const JsonColumn> columns) {
  std::string s;
  for (const auto& col : columns) {
    if (!s.empty()) s += ", ";
    s += col.sql;
  }
  return s;
}

// On failure, out keeps the partial object without its closing brace.
core::Result<void> AppendRowJSON(std::string& out, const database::Row& row, std::span<const JsonColumn> columns) {
  out += '{';
  for (size_t i = 0; i < columns.size(); ++i) {
    if (auto r = appendCell(out, row, i, columns[i]); !r) {
      return core::Wrapped("read " + std::string(columns[i].key), std::move(r.error()));
    }
  }
  out += '}';
  return {};
}

// An empty result writes "[]". The first row that fails stops the array.
core::Result<void> AppendRowsJSON(std::string& out, const database::Rows& rows, std::span<const JsonColumn> columns) {
  out += '[';
  bool first = true;
  for (const auto& row : rows) {
    if (!first) out += ',';
    first = false;
    if (auto r = AppendRowJSON(out, row, columns); !r) return r;
  }
  out += ']';
  return {};
}

}  // namespace areas
