/*
 * Reads optional typed fields from a parsed JSON body and checks ids for UUID shape. Each getter
 * looks its key up through Raw, so absent or null gives nullopt; a wrong type also gives nullopt
 * but clears valid_, which nothing resets, so one Valid() check after all reads covers them.
 */
#include "handler/request_fields.h"

#include <limits>

namespace handler {

std::optional<std::string> BodyFields::String(std::string_view key) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    valid_ = false;
    return std::nullopt;
  }
  return std::string(v->get_string());
}

std::optional<std::int64_t> BodyFields::Int(std::string_view key) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // A value held as uint64 is kept only while it fits int64; 18446744073709551615 spoils the body.
  if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::int64_t(v->get_uint64());
  }
  valid_ = false;
  return std::nullopt;
}

std::optional<bool> BodyFields::Bool(std::string_view key) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_bool()) {
    valid_ = false;
    return std::nullopt;
  }
  return v->get_bool();
}

bool IsID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // Dashes go only at 8, 13, 18 and 23, with hex digits of either case everywhere else.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (ch == '-')) return false;
    if (!dash && !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
  }
  return true;
}

}  // namespace handler
