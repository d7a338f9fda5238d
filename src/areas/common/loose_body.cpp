/*
 * Reads an optional JSON body leniently. The constructor keeps the parsed object only when
 * JSONBody succeeds, so otherwise every read sees an empty object. Each reader turns a missing or
 * wrong-typed field into "" or 0 instead of failing, and Fits checks the named texts through
 * CheckLength.
 */
#include "areas/common/loose_body.h"

#include <limits>

namespace areas {

LooseBody::LooseBody(const http::Context& c) {
  if (auto body = c.JSONBody()) body_ = std::move(*body);
}

std::string LooseBody::String(std::string_view key) const {
  const auto* v = body_.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::int64_t LooseBody::Int(std::string_view key) const {
  const auto* v = body_.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  // Every uint64 value reads as INT64_MAX, whatever it is.
  if (v->is_uint64()) return std::numeric_limits<std::int64_t>::max();
  return 0;
}

core::Result<void> LooseBody::Fits(std::initializer_list<std::pair<std::string_view, Text>> texts) const {
  for (auto [key, kind] : texts) {
    // A missing or non-string key reads as "", which always fits.
    if (auto r = CheckLength(key, String(key), kind); !r) return r;
  }
  return {};
}

}  // namespace areas
