// Small pieces of request input and answer shaping shared by the handlers:
// integer query parameters, text as people type it, and query rows written
// as JSON objects. (Body fields and ids: request_fields.h.)
//
//   auto page = QueryInt(c, "page", 1);
//   std::string name(TrimSpace(f.String("name").value_or("")));
//   auto data = RowsJSON(*rows, {ColType::Text, ColType::Time});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/error.h"
#include "database/rows.h"
#include "http/context.h"

namespace handler {

// A decimal integer query parameter (an optional sign, digits, nothing
// else, within int64); `fallback` when absent or anything else.
std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback);

// `text` without leading and trailing white space (every Unicode White_Space
// character, not only ASCII). Invalid UTF-8 is left as it is.
std::string_view TrimSpace(std::string_view text);

// Unicode code points in valid UTF-8 text (bytes that start a character).
std::size_t CodePoints(std::string_view text);

// How a result column is written.
enum class ColType { Text, Int, Bool, Time };

// One JSON object per row, keyed by the result's column names, the i-th
// column written as types[i] (NULL as null).
core::Result<boost::json::array> RowsJSON(const database::Rows& rows, std::initializer_list<ColType> types);

}  // namespace handler
