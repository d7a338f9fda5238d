/*
 * Turns request input and query results into plain values for handlers: QueryInt reads a strict
 * decimal integer from the query string, and RowsJSON walks result rows, writing each column by
 * position under its result name and stopping at the first column that fails to read.
 */
#include "handler/io.h"

#include <charconv>

#include <boost/json/value_from.hpp>

#include "core/time.h"

namespace handler {

std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback) {
  std::string text = c.Query(key);
  std::string_view digits = text;
  // std::from_chars takes a leading '-' but not '+', so one '+' is stripped; "+7" gives 7, "+-7"
  // is refused on the next line (from_chars would read -7), and "++7" gives the fallback.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.size() < text.size() && !digits.empty() && digits.front() == '-') return fallback;  // "+-5"
  if (digits.empty() || digits.front() == '+') return fallback;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Out-of-range values, trailing text such as "5x" and leading spaces all give the fallback here.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return v;
}

core::Result<boost::json::array> RowsJSON(const database::Rows& rows, std::initializer_list<ColType> types) {
  boost::json::array out;
  for (const auto& row : rows) {
    boost::json::object obj;
    size_t col = 0;
    for (ColType type : types) {
      // The key is created before the NULL check so a NULL column still appears, as null; a
      // repeated column name reuses one slot, and the later column wins.
      boost::json::value& slot = obj[row.ColumnName(col)];
      if (row.IsNull(col)) {
        ++col;
        continue;  // stays null
      }
      core::Result<void> read;
      auto put = [&](auto v) {
        if (v) {
          slot = boost::json::value_from(*v);
        } else {
          read = std::unexpected(std::move(v.error()));
        }
      };
      switch (type) {
        case ColType::Text: put(row.Get<std::string>(col)); break;
        case ColType::Int: put(row.Get<std::int64_t>(col)); break;
        case ColType::Bool: put(row.Get<bool>(col)); break;
        case ColType::Time: {
          auto t = row.Get<core::Time>(col);
          put(t ? core::Result<std::string>(core::FormatRfc3339(*t)) : std::unexpected(std::move(t.error())));
          break;
        }
      }
      // One failed read discards every row built so far.
      if (!read) return std::unexpected(std::move(read.error()));
      ++col;
    }
    out.emplace_back(std::move(obj));
  }
  return out;
}

}  // namespace handler
