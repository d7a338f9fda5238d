// Small pieces of request input and answer shaping shared by the handlers:
// integer query parameters and query rows written as JSON objects.
// (Body fields and ids: request_fields.h.)
//
//   auto page = QueryInt(c, "page", 1);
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

// How a result column is written.
enum class ColType { Text, Int, Bool, Time };

// One JSON object per row, keyed by the result's column names, the i-th
// column written as types[i] (NULL as null).
core::Result<boost::json::array> RowsJSON(const database::Rows& rows, std::initializer_list<ColType> types);

}  // namespace handler
