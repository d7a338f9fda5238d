// JSON text in and out. Output escapes "<", ">" and "&" (and U+2028/9)
// so answers are safe to embed in HTML; input is bounded in depth.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace http {

inline constexpr int kMaxJSONDepth = 64;

std::string WriteJSON(const boost::json::value& value);
void AppendJSON(std::string& out, const boost::json::value& value);
// A JSON string literal with the same escaping rules.
void AppendJSONString(std::string& out, std::string_view text);

// Parses untrusted JSON text: strict UTF-8, no comments, depth-limited.
core::Result<boost::json::value> ParseJSON(std::string_view text);

}  // namespace http
