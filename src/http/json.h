// JSON text in and out. Output escapes "<", ">" and "&" (and U+2028/9)
// so answers are safe to embed in HTML; input is bounded in depth.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_text.h"

namespace http {

inline constexpr int kMaxJSONDepth = 64;

using core::WriteJSON;
using core::AppendJSON;
// A JSON string literal with the same escaping rules.
void AppendJSONString(std::string& out, std::string_view text);

// Parses untrusted JSON text: strict UTF-8, no comments, depth-limited.
core::Result<boost::json::value> ParseJSON(std::string_view text);

}  // namespace http
