/*
 * Reads typed values out of a whole query result held in a shared ResultData. Rows gives the row
 * count and column names, and each Row addresses its cells row-major as index_ times ncols plus
 * the column. Every typed getter first checks the column through cellAt, then converts between
 * cell kinds where the value allows it; a failure names the column and the kind found.
 */
#include "database/rows.h"

#include "core/text.h"

#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "database/driver.h"

namespace database {
namespace {

using detail::Cell;
using detail::CellKind;

const char* kindName(CellKind k) {
  switch (k) {
    case CellKind::Null:
      return "NULL";
    case CellKind::Int:
      return "an integer";
    case CellKind::Real:
      return "a real";
    case CellKind::Text:
      return "text";
    case CellKind::Blob:
      return "a blob";
    case CellKind::Bool:
      return "a bool";
  }
  return "?";
}


// Gives the shortest text that reads back as the same double; NaN and infinities come out as
// to_chars spells them.
std::string formatReal(double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// A static empty list, so Columns can return a reference even when there is no result.
const std::vector<std::string>& noColumns() {
  static const std::vector<std::string> none;
  return none;
}

}  // namespace

Rows::Rows() = default;
Rows::Rows(std::shared_ptr<const detail::ResultData> data) : data_(std::move(data)) {}

// The row count is derived from the cells, for example 6 cells in 3 columns give 2 rows; a result
// without columns has no rows.
size_t Rows::size() const {
  if (!data_ || data_->ncols == 0) return 0;
  return data_->cells.size() / data_->ncols;
}

const std::vector<std::string>& Rows::Columns() const {
  return data_ && data_->columns ? *data_->columns : noColumns();
}

size_t Row::ColumnCount() const {
  return data_ ? data_->ncols : 0;
}

// Does no bounds check: the column must be below ColumnCount().
const std::string& Row::ColumnName(size_t col) const {
  return (*data_->columns)[col];
}

// A column past the end counts as NULL rather than failing.
bool Row::IsNull(size_t col) const {
  return col >= ColumnCount() || data_->cells[index_ * data_->ncols + col].kind == CellKind::Null;
}

// Compares names exactly, in column order, so with duplicate names the first one wins.
core::Result<size_t> Row::Find(std::string_view name) const {
  for (size_t i = 0; i < ColumnCount(); ++i) {
    if ((*data_->columns)[i] == name) return i;
  }
  return core::Fail(fmt::format("no column named \"{}\" in the result", name));
}

core::Error Row::rangeError(size_t col, std::int64_t v) const {
  return core::Error(fmt::format("column \"{}\": value {} out of range", ColumnName(col), v));
}

// For example, in a 3-column result, row 2 column 1 is cell 2*3+1 = 7.
core::Result<const detail::Cell*> Row::cellAt(size_t col) const {
  if (col >= ColumnCount()) return core::Fail(fmt::format("column {} out of range ({} columns)", col, ColumnCount()));
  return &data_->cells[index_ * data_->ncols + col];
}

// Reads the cell without a check, so it is called only after cellAt has accepted the column.
core::Error Row::cannotRead(size_t col, std::string_view what) const {
  const Cell& c = data_->cells[index_ * data_->ncols + col];
  return core::Error(fmt::format("column \"{}\": cannot read {} as {}", ColumnName(col), kindName(c.kind), what));
}

// Every kind but NULL turns into text; a Bool cell gives "true" or "false".
core::Result<std::string> Row::text(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  switch (c.kind) {
    case CellKind::Text:
    case CellKind::Blob:
      return std::string(data_->bytes(c));
    case CellKind::Int:
      return std::to_string(c.i);
    case CellKind::Real:
      return formatReal(c.d);
    case CellKind::Bool:
      return std::string(c.i ? "true" : "false");
    case CellKind::Null:
      break;
  }
  return core::Fail(cannotRead(col, "text"));
}

// Only Text cells qualify, Blob cells do not; the view points into the result's arena rather than
// into a copy.
core::Result<std::string_view> Row::TextView(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if ((*cell)->kind != CellKind::Text) return core::Fail(cannotRead(col, "text in place"));
  return data_->bytes(**cell);
}

// A Bool reads as 0 or 1. Text must be a decimal integer filling the whole cell: "42" gives 42,
// while "42x", " 42" and "" fail.
core::Result<std::int64_t> Row::int64(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  switch (c.kind) {
    case CellKind::Int:
    case CellKind::Bool:
      return c.i;
    case CellKind::Real:
      // Only a real that is exactly an integer; 2^63 itself is out of range.
      if (std::trunc(c.d) == c.d && c.d >= -9223372036854775808.0 && c.d < 9223372036854775808.0) {
        return std::int64_t(c.d);
      }
      break;
    case CellKind::Text: {
      std::string_view s = data_->bytes(c);
      std::int64_t v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return v;
      break;
    }
    default:
      break;
  }
  return core::Fail(cannotRead(col, "an integer"));
}

core::Result<double> Row::real(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  switch (c.kind) {
    case CellKind::Real:
      return c.d;
    case CellKind::Int:
      // Integers beyond 2^53 may round to the nearest double.
      return double(c.i);
    case CellKind::Text: {
      std::string_view s = data_->bytes(c);
      // PostgreSQL's spellings of the special values.
      if (s == "NaN") return std::nan("");
      if (s == "Infinity") return HUGE_VAL;
      if (s == "-Infinity") return -HUGE_VAL;
      double v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return v;
      break;
    }
    default:
      break;
  }
  return core::Fail(cannotRead(col, "a real"));
}

// Text is matched without regard to case: "TRUE" and "1" read true, "f" reads false, and "yes"
// fails.
core::Result<bool> Row::boolean(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  switch (c.kind) {
    case CellKind::Bool:
    case CellKind::Int:
      return c.i != 0;
    case CellKind::Real:
      return c.d != 0;
    case CellKind::Text: {
      std::string_view s = data_->bytes(c);
      for (const char* t : {"t", "true", "1"}) {
        if (core::EqualFoldASCII(s, t)) return true;
      }
      for (const char* f : {"f", "false", "0"}) {
        if (core::EqualFoldASCII(s, f)) return false;
      }
      break;
    }
    default:
      break;
  }
  return core::Fail(cannotRead(col, "a bool"));
}

core::Result<core::Time> Row::time(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  // Text and Blob cells go through core::ParseTimestamp, whose error is prefixed with the column
  // name.
  if (c.kind == CellKind::Text || c.kind == CellKind::Blob) {
    auto t = core::ParseTimestamp(data_->bytes(c));
    if (!t) return core::Wrapped(fmt::format("column \"{}\"", ColumnName(col)), std::move(t.error()));
    return t;
  }
  return core::Fail(cannotRead(col, "a time"));
}

core::Result<boost::json::value> Row::json(size_t col) const {
  auto cell = cellAt(col);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const Cell& c = **cell;
  if (c.kind != CellKind::Text && c.kind != CellKind::Blob) {
    // NULL gets the common "cannot read" message; numbers and bools get a separate one.
    if (c.kind == CellKind::Null) return core::Fail(cannotRead(col, "JSON"));
    return core::Fail(fmt::format("column \"{}\": unsupported type for JSON scan", ColumnName(col)));
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(data_->bytes(c), ec);
  if (ec) return core::Fail(fmt::format("column \"{}\": {}", ColumnName(col), ec.message()));
  return v;
}

core::Result<boost::json::object> Row::jsonObject(size_t col) const {
  auto v = json(col);
  if (!v) return std::unexpected(std::move(v.error()));
  // For example, "[1]" parses as JSON but fails here, because it is an array.
  if (!v->is_object()) return core::Fail(fmt::format("column \"{}\": JSON value is not an object", ColumnName(col)));
  return std::move(v->as_object());
}

}  // namespace database
