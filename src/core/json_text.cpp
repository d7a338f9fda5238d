/*
 * Writes boost::json values as compact JSON text into a string, with no spaces added. Arrays and
 * objects recurse, strings go to AppendJSONString and numbers to the number writers. Objects keep
 * the order their members are stored in.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace core {

void AppendJSONNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits; exponent form only for very small or large values.
  double a = std::fabs(d);
  // Zero is tested apart because it is below 1e-6 yet must stay in fixed form and print as "0".
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, format);
  // When to_chars fails, the range is empty and nothing is appended.
  out.append(buf, ec == std::errc() ? end : buf);
}

void AppendJSONNumber(std::string& out, std::int64_t n) {
  // 24 bytes hold the longest int64: a sign and 19 digits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void AppendJSON(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: AppendJSONNumber(out, v.get_int64()); break;
    // A uint64 may be above the int64 range, so it is written straight from its own value.
    case boost::json::kind::uint64: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, end);
      break;
    }
    case boost::json::kind::double_: AppendJSONNumber(out, v.get_double()); break;
    case boost::json::kind::string: AppendJSONString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        // A comma goes before every element but the first, so an empty array gives "[]".
        if (!first) out += ',';
        first = false;
        AppendJSON(out, e);
      }
      out += ']';
      break;
    }
    // Nested objects use the object overload, so they are written the same way as top-level ones.
    case boost::json::kind::object: AppendJSON(out, v.get_object()); break;
  }
}

void AppendJSON(std::string& out, const boost::json::object& object) {
  out += '{';
  bool first = true;
  for (const auto& kv : object) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, kv.key());
    out += ':';
    AppendJSON(out, kv.value());
  }
  out += '}';
}

std::string WriteJSON(const boost::json::value& value) {
  std::string out;
  AppendJSON(out, value);
  return out;
}

}  // namespace core
