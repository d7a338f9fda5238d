// Reading an outside service's JSON answer into typed fields. The answer is
// untrusted bytes: it is parsed with a depth limit, and a member present
// with the wrong type spoils the whole answer (as decoding into typed
// fields would) instead of being guessed at. Absent and null members read
// as empty.
//
//   auto doc = service::ParseAnswer(reply.body);
//   if (!doc) return std::unexpected(doc.error());
//   service::AnswerReader r;
//   std::string name = r.Text(place, "name");
//   if (auto bad = r.Check(); !bad) return std::unexpected(bad.error());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/error.h"

namespace service {

// The body as JSON, nested at most 32 deep.
core::Result<boost::json::value> ParseAnswer(std::string_view body);

class AnswerReader {
 public:
  // The member of `o` (of `v` when it is an object) of that type; empty,
  // zero or nullptr when absent or null, or after any wrong type.
  std::string Text(const boost::json::object& o, std::string_view key);
  double Number(const boost::json::object& o, std::string_view key);         // finite
  std::int64_t Integer(const boost::json::object& o, std::string_view key);  // whole, within 64 bits
  const boost::json::object* Object(const boost::json::object& o, std::string_view key);
  const boost::json::array* Array(const boost::json::object& o, std::string_view key);
  // An element that must be an object (an entry of a list of results).
  const boost::json::object* Object(const boost::json::value& v, std::string_view what);
  // A text element (an entry of a list of texts).
  std::string Text(const boost::json::value& v, std::string_view what);

  // The first member of the wrong type, as "<key> is not <kind>".
  core::Result<void> Check() const;

 private:
  const boost::json::value* member(const boost::json::object& o, std::string_view key, bool (*fits)(const boost::json::value&),
                                   std::string_view kind);
  std::optional<std::string> wrong_;
};

}  // namespace service
