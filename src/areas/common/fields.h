// Reading request input in handlers: typed body fields, integer query
// parameters, ids from the path.
//
//   auto tripID = areas::IDParam(c, "id", "trip not found");   // 404 unless a UUID
//   if (!tripID) return core::Fail(tripID.error());
//   auto body = c.JSONBody();                                   // 400 "invalid request body"
//   if (!body) return core::Fail(body.error());
//   areas::BodyFields f(*body);
//   auto day = f.Int("day_number");                             // nullopt when absent or null
//   if (!f.Valid()) return core::HttpFail(400, "invalid request body");
//   auto page = areas::QueryInt(c, "page", 1);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "model/id.h"

namespace areas {

// Optional typed fields of a JSON body. A key present with the wrong type
// spoils the whole body, as decoding into typed fields would; null counts
// as absent.
class BodyFields {
 public:
  explicit BodyFields(const boost::json::object& body) : body_(body) {}

  std::optional<std::string> String(std::string_view key);
  // Whole numbers only: 1.0 or 1e2 spoil the body, as does a value beyond 64 bits.
  std::optional<std::int64_t> Int(std::string_view key);
  std::optional<bool> Bool(std::string_view key);
  // Whether the key is present at all, null included.
  bool Has(std::string_view key) const { return body_.contains(key); }
  // The raw value, null included; nullptr when absent.
  const boost::json::value* Raw(std::string_view key) const { return body_.if_contains(key); }

  // Marks the body as invalid (for checks of a caller's own).
  void Spoil() { valid_ = false; }
  bool Valid() const { return valid_; }

 private:
  const boost::json::object& body_;
  bool valid_ = true;
};

using model::IsID;

// The path parameter `name` when it is an id; else 404 `notFound`, the
// resource's own answer for a missing row.
core::Result<std::string> IDParam(const http::Context& c, std::string_view name, std::string_view notFound);

// A decimal integer query parameter (an optional sign, digits, nothing
// else, within int64); `fallback` when absent or anything else.
std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback);

// " LIMIT n OFFSET m" for a page without bounds: a negative limit is none,
// a negative offset none, and the arithmetic cannot overflow.
std::string PageClause(const database::Handle& db, std::int64_t page, std::int64_t limit);

}  // namespace areas
