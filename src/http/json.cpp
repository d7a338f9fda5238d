/*
 * Hands string escaping to the core helper and parses text with Boost.JSON, capping nesting at
 * kMaxJSONDepth.
 */
#include "http/json.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "core/text.h"

namespace http {

void AppendJSONString(std::string& out, std::string_view s) { core::AppendJSONString(out, s); }

core::Result<boost::json::value> ParseJSON(std::string_view text) {
  boost::json::parse_options opts;
  opts.max_depth = kMaxJSONDepth;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, opts);
  // Depth overruns and syntax errors both fail here and carry Boost's message.
  if (ec) return core::Fail("invalid JSON: " + ec.message());
  return v;
}

}  // namespace http
