// Reading request bodies and path ids in handlers.
//
//   auto body = c.JSONBody();                       // 400 "invalid request body"
//   if (!body) return core::Fail(body.error());
//   handler::BodyFields f(*body);
//   auto day = f.Int("day_number");                 // nullopt when absent or null
//   auto notes = f.String("personal_notes");
//   if (!f.Valid()) return core::HttpFail(400, "invalid request body");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace handler {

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

// Whether the text has the form of a stored id (a UUID). Ids from paths and
// bodies are checked before they reach a query: PostgreSQL refuses to
// compare a uuid column with anything else, which would turn a missing
// resource into a server error.
bool IsID(std::string_view text);

}  // namespace handler
