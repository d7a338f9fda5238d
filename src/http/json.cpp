#include "http/json.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace http {
namespace {

void appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits; exponent form only for very small or large values.
  double a = std::fabs(d);
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, format);
  out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) { core::AppendJSONString(out, s); }

void AppendJSON(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: fmt::format_to(std::back_inserter(out), "{}", v.get_int64()); break;
    case boost::json::kind::uint64: fmt::format_to(std::back_inserter(out), "{}", v.get_uint64()); break;
    case boost::json::kind::double_: appendNumber(out, v.get_double()); break;
    case boost::json::kind::string: AppendJSONString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJSON(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, kv.key());
        out += ':';
        AppendJSON(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

std::string WriteJSON(const boost::json::value& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

core::Result<boost::json::value> ParseJSON(std::string_view text) {
  boost::json::parse_options opts;
  opts.max_depth = kMaxJSONDepth;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, opts);
  if (ec) return core::Fail("invalid JSON: " + ec.message());
  return v;
}

}  // namespace http
