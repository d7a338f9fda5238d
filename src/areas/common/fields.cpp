/*
 * Checks the size of request input and reads typed JSON body fields and query parameters.
 * CheckLength compares byte length first and counts code points only when that is over the bound.
 * BodyFields reads every key through Raw and records two kinds of failure: a wrong type clears
 * valid_, and the first field out of bounds is kept in outOfBounds_. Check then turns these into
 * one 400, with the type failure first. The query readers parse with std::from_chars and reject
 * leftover text, and PageClause builds LIMIT/OFFSET with checked arithmetic.
 */
#include "areas/common/fields.h"

#include <boost/json/serializer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace areas {
namespace {

// Shared by CheckLength and CheckDocument, so both bounds give a 400 with the same wording.
std::unexpected<core::Error> tooLong(std::string_view name, std::size_t most) {
  return core::HttpFail(400, fmt::format("{} is too long (at most {} characters)", name, most));
}

}  // namespace

// An empty text always passes, whatever the bound, since its size 0 is never above it. Example: a
// Line of 400 bytes passes only when core::CodePoints reports 300 or fewer.
core::Result<void> CheckLength(std::string_view name, std::string_view text, Text kind) {
  std::size_t most = MaxChars(kind);
  // No text has more characters than bytes, so most need no counting.
  if (text.size() <= most || core::CodePoints(text) <= most) return {};
  return tooLong(name, most);
}

// Streams the serializer's output through a 4096-byte buffer and counts each piece, so the whole
// JSON text is never held at once. The count covers the serialized text, so quotes, escapes and
// punctuation count too.
core::Result<void> CheckDocument(std::string_view name, const boost::json::object& doc) {
  std::size_t most = MaxChars(Text::Document), chars = 0;
  boost::json::serializer out;
  // reset only points the serializer at doc, so doc must outlive the loop below.
  out.reset(&doc);
  char piece[4096];
  // Counting lead bytes, a character split between pieces counts once.
  while (!out.done() && chars <= most) chars += core::CodePoints(out.read(piece));
  // The loop only ends early when the count has passed the bound, so testing the count alone is
  // enough.
  if (chars <= most) return {};
  return tooLong(name, most);
}

// The text is returned even when it is too long. Only the failure is recorded, and Check() reports
// it later.
std::optional<std::string> BodyFields::String(std::string_view key, Text kind) {
  auto s = String(key);
  if (s) outOfBounds(CheckLength(key, *s, kind));
  return s;
}

// A present non-object spoils the body. An object over its bound is still returned, and Check()
// reports it.
std::optional<boost::json::object> BodyFields::Object(std::string_view key) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) {
    valid_ = false;
    return std::nullopt;
  }
  outOfBounds(CheckDocument(key, v->get_object()));
  return v->get_object();
}

// Any JSON number is accepted, integer or not. The negated comparison also sends NaN to the
// failure branch. Example: Longitude 180.5 records "<key> must be between -180 and 180".
std::optional<double> BodyFields::coordinate(std::string_view key, double limit) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) {
    valid_ = false;
    return std::nullopt;
  }
  // to_number<double> also converts int64 and uint64 values, so 45 and 45.0 read the same.
  double d = v->to_number<double>();
  if (!(std::abs(d) <= limit)) {
    outOfBounds(core::HttpFail(400, fmt::format("{} must be between -{} and {}", key, limit, limit)));
  }
  return d;
}

// Keeps only the first failure. Later ones are dropped, so Check() names the earliest field read,
// in call order rather than body order.
void BodyFields::outOfBounds(core::Result<void> checked) {
  if (!checked && !outOfBounds_) outOfBounds_ = std::move(checked.error());
}

// A type failure wins over a bound failure, whichever was recorded first.
core::Result<void> BodyFields::Check(std::string_view spoiled) const {
  if (!valid_) return core::HttpFail(400, std::string(spoiled));
  if (outOfBounds_) return core::Fail(*outOfBounds_);
  return {};
}

// Same order as the string overload; only the answer for a spoiled body differs.
core::Result<void> BodyFields::Check(const core::Refusal& spoiled) const {
  if (!valid_) return core::Refuse(spoiled);
  if (outOfBounds_) return core::Fail(*outOfBounds_);
  return {};
}

// A present non-string spoils the body. An empty string is returned as a value, not as absent.
std::optional<std::string> BodyFields::String(std::string_view key) {
  const auto* v = Raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    valid_ = false;
    return std::nullopt;
  }
  return std::string(v->get_string());
}

// Only integer kinds pass, so 1.0 spoils the body. A uint64 is taken only up to INT64_MAX.
// Example: 9223372036854775808 is beyond int64 and spoils the body.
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

// A malformed id gets the same 404 as a missing row, so a bad path segment never reaches a query.
core::Result<std::string> IDParam(const http::Context& c, std::string_view name, std::string_view notFound) {
  std::string id = c.Param(name);
  if (!IsID(id)) return core::HttpFail(404, std::string(notFound));
  return id;
}

// One leading '+' is removed by hand, because std::from_chars for integers takes '-' but not '+'.
// Example: "+7" gives 7, "-3" gives -3, "12abc" gives fallback.
std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback) {
  std::string text = c.Query(key);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // After a removed '+', from_chars would read the '-' as a sign, so the pair is refused here.
  if (digits.size() < text.size() && !digits.empty() && digits.front() == '-') return fallback;  // "+-5"
  // A value that is empty, a lone '+', or '+' twice falls back.
  if (digits.empty() || digits.front() == '+') return fallback;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // An out-of-range value sets ec, and trailing text leaves end short of the end. Both fall back.
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return v;
}

// Floating from_chars rejects a leading '+'. It parses "inf" and "nan", which isfinite then
// rejects; an out-of-range exponent sets ec.
std::optional<double> QueryFloat(const http::Context& c, std::string_view key) {
  std::string text = c.Query(key);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The offset is (page-1)*limit with overflow clamped, and any negative offset becomes 0. Example:
// page 3 and limit 20 give " LIMIT 20 OFFSET 40"; page 0 gives OFFSET 0.
std::string PageClause(const database::Handle& db, std::int64_t page, std::int64_t limit) {
  std::int64_t skip = 0, offset = 0;
  // Only page == INT64_MIN overflows here; skip is then held at the minimum.
  if (__builtin_sub_overflow(page, 1, &skip)) skip = std::numeric_limits<std::int64_t>::min();
  if (__builtin_mul_overflow(skip, limit, &offset)) {
    // With equal signs the true product is positive, so the offset saturates. Otherwise it is
    // negative and becomes 0.
    offset = (skip < 0) == (limit < 0) ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  // A negative limit means no limit. Postgres takes LIMIT ALL, and the other engine is given -1.
  std::string lim = limit >= 0 ? std::to_string(limit) : db.IsPostgres() ? "ALL" : "-1";
  return fmt::format(" LIMIT {} OFFSET {}", lim, std::max<std::int64_t>(offset, 0));
}

}  // namespace areas
