#include "areas/common/fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>


namespace areas {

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

core::Result<std::string> IDParam(const http::Context& c, std::string_view name, std::string_view notFound) {
  std::string id = c.Param(name);
  if (!IsID(id)) return core::HttpFail(404, std::string(notFound));
  return id;
}

std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback) {
  std::string text = c.Query(key);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.size() < text.size() && !digits.empty() && digits.front() == '-') return fallback;  // "+-5"
  if (digits.empty() || digits.front() == '+') return fallback;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return v;
}

std::string PageClause(const database::Handle& db, std::int64_t page, std::int64_t limit) {
  std::int64_t skip = 0, offset = 0;
  if (__builtin_sub_overflow(page, 1, &skip)) skip = std::numeric_limits<std::int64_t>::min();
  if (__builtin_mul_overflow(skip, limit, &offset)) {
    offset = (skip < 0) == (limit < 0) ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  std::string lim = limit >= 0 ? std::to_string(limit) : db.IsPostgres() ? "ALL" : "-1";
  return fmt::format(" LIMIT {} OFFSET {}", lim, std::max<std::int64_t>(offset, 0));
}

}  // namespace areas
