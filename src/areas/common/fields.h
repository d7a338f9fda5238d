// Reading request input in handlers: typed body fields within the bounds
// of what they hold, integer query parameters, ids from the path.
//
//   auto tripID = areas::IDParam(c, "id", "trip not found");   // 404 unless a UUID
//   if (!tripID) return core::Fail(tripID.error());
//   auto body = c.JSONBody();                                   // 400 "invalid request body"
//   if (!body) return core::Fail(body.error());
//   areas::BodyFields f(*body);
//   auto day = f.Int("day_number");                             // nullopt when absent or null
//   auto title = f.String("title", areas::Text::Line);          // a text that is stored
//   if (auto r = f.Check(); !r) return r;                       // 400, naming a field beyond its bounds
//   auto page = areas::QueryInt(c, "page", 1);
//   auto lat = areas::QueryFloat(c, "lat");                    // nullopt unless a finite number
#pragma once

#include <cstddef>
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

// What a stored text holds, which sets how long it may be.
enum class Text {
  Line,      // a title, name, label or other one-line value
  Token,     // a key, token or hash handed over by another program
  URL,       // a link
  Note,      // notes, descriptions and other free text
  Document,  // a stored JSON object, measured as its JSON text
};

// The longest text of each kind, in characters (Unicode code points, not
// bytes). One table, so that every area gives a kind the same room.
struct TextBound {
  Text kind;
  std::size_t maxChars;
};
inline constexpr TextBound kTextBounds[] = {
    {Text::Line, 300}, {Text::Token, 1024}, {Text::URL, 4096}, {Text::Note, 20000}, {Text::Document, 65536},
};
constexpr std::size_t MaxChars(Text kind) {
  for (const auto& b : kTextBounds) {
    if (b.kind == kind) return b.maxChars;
  }
  return 0;
}

// 400 "<name> is too long (at most N characters)" when `text` is beyond
// the bound of its kind.
core::Result<void> CheckLength(std::string_view name, std::string_view text, Text kind);
// The same for a stored JSON object as a Text::Document: its JSON text is
// measured a piece at a time, never written out whole.
core::Result<void> CheckDocument(std::string_view name, const boost::json::object& doc);

// Optional typed fields of a JSON body. A key present with the wrong type
// spoils the whole body, as decoding into typed fields would; null counts
// as absent.
class BodyFields {
 public:
  explicit BodyFields(const boost::json::object& body) : body_(body) {}

  std::optional<std::string> String(std::string_view key);
  // A text that is stored: beyond the bound of its kind it fails the body,
  // and Check() names it.
  std::optional<std::string> String(std::string_view key, Text kind);
  // A stored JSON object, bounded as a Text::Document.
  std::optional<boost::json::object> Object(std::string_view key);
  // A stored position's latitude (-90..90) or longitude (-180..180): any
  // JSON number; one out of range fails the body, and Check() names it.
  std::optional<double> Latitude(std::string_view key) { return coordinate(key, 90); }
  std::optional<double> Longitude(std::string_view key) { return coordinate(key, 180); }
  // Whole numbers only: 1.0 or 1e2 spoil the body, as does a value beyond 64 bits.
  std::optional<std::int64_t> Int(std::string_view key);
  std::optional<bool> Bool(std::string_view key);
  // Whether the key is present at all, null included.
  bool Has(std::string_view key) const { return body_.contains(key); }
  // The raw value, null included; nullptr when absent.
  const boost::json::value* Raw(std::string_view key) const { return body_.if_contains(key); }

  // Marks the body as invalid (for checks of a caller's own).
  void Spoil() { valid_ = false; }
  // Whether every field had its type and kept within its bounds.
  bool Valid() const { return valid_ && !outOfBounds_; }
  // The 400 for a body that is not valid: `spoiled` when a field had the
  // wrong type, else the first field beyond its bounds, by name.
  core::Result<void> Check(std::string_view spoiled = "invalid request body") const;
  core::Result<void> Check(const core::Refusal& spoiled) const;

 private:
  std::optional<double> coordinate(std::string_view key, double limit);
  void outOfBounds(core::Result<void> checked);

  const boost::json::object& body_;
  bool valid_ = true;
  std::optional<core::Error> outOfBounds_;  // the first field's answer
};

using model::IsID;

// The path parameter `name` when it is an id; else 404 `notFound`, the
// resource's own answer for a missing row.
core::Result<std::string> IDParam(const http::Context& c, std::string_view name, std::string_view notFound);

// A decimal integer query parameter (an optional sign, digits, nothing
// else, within int64); `fallback` when absent or anything else.
std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback);

// A finite decimal number query parameter; nullopt when absent or anything else.
std::optional<double> QueryFloat(const http::Context& c, std::string_view key);

// " LIMIT n OFFSET m" for a page without bounds: a negative limit is none,
// a negative offset none, and the arithmetic cannot overflow.
std::string PageClause(const database::Handle& db, std::int64_t page, std::int64_t limit);

}  // namespace areas
