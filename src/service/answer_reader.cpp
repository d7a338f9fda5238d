/*
 * Turns an outside answer's bytes into a Boost.JSON value, then reads typed members from it
 * through one AnswerReader. Every read shares the reader's wrong_ field and checks it first, so
 * once a member has the wrong type, each later read returns empty, zero or nullptr. Check then
 * reports that first message. Callers read all their fields and call Check once at the end.
 */
#include "service/answer_reader.h"

#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdint>

namespace service {

namespace json = boost::json;

core::Result<json::value> ParseAnswer(std::string_view body) {
  json::parse_options options;
  // Nesting deeper than 32 levels makes json::parse set ec, which takes the failure path below.
  options.max_depth = 32;
  boost::system::error_code ec;
  json::value doc = json::parse(body, ec, {}, options);
  if (ec) return core::Fail("cannot decode answer: " + ec.message());
  return doc;
}

const json::value* AnswerReader::member(const json::object& o, std::string_view key, bool (*fits)(const json::value&),
                                        std::string_view kind) {
  if (wrong_) return nullptr;
  const json::value* v = o.if_contains(key);
  // Absent and null both read as missing without recording anything. Only a present value that
  // fails `fits` sets wrong_.
  if (!v || v->is_null()) return nullptr;
  if (!fits(*v)) {
    wrong_ = std::string(key) + " is not " + std::string(kind);
    return nullptr;
  }
  return v;
}

std::string AnswerReader::Text(const json::object& o, std::string_view key) {
  const json::value* v = member(o, key, [](const json::value& x) { return x.is_string(); }, "a text");
  return v ? std::string(v->get_string()) : std::string();
}

double AnswerReader::Number(const json::object& o, std::string_view key) {
  const json::value* v = member(o, key, [](const json::value& x) { return x.is_number() && std::isfinite(x.to_number<double>()); },
                                "a number");
  return v ? v->to_number<double>() : 0;
}

std::int64_t AnswerReader::Integer(const json::object& o, std::string_view key) {
  // An unsigned value above INT64_MAX, or any double such as 5.0, is not an integer here and
  // spoils the answer.
  const json::value* v = member(o, key, [](const json::value& x) { return x.is_int64() || (x.is_uint64() && x.get_uint64() <= INT64_MAX); },
                                "an integer");
  return v ? v->to_number<std::int64_t>() : 0;
}

const json::object* AnswerReader::Object(const json::object& o, std::string_view key) {
  const json::value* v = member(o, key, [](const json::value& x) { return x.is_object(); }, "an object");
  return v ? &v->get_object() : nullptr;
}

const json::array* AnswerReader::Array(const json::object& o, std::string_view key) {
  const json::value* v = member(o, key, [](const json::value& x) { return x.is_array(); }, "a list");
  return v ? &v->get_array() : nullptr;
}

const json::object* AnswerReader::Object(const json::value& v, std::string_view what) {
  if (wrong_) return nullptr;
  if (v.is_object()) return &v.get_object();
  wrong_ = std::string(what) + " is not an object";
  return nullptr;
}

std::string AnswerReader::Text(const json::value& v, std::string_view what) {
  // Unlike Object(value), a null element is not an error here: it reads as empty text.
  if (wrong_) return {};
  if (v.is_string()) return std::string(v.get_string());
  if (!v.is_null()) wrong_ = std::string(what) + " is not a text";
  return {};
}

core::Result<void> AnswerReader::Check() const {
  if (wrong_) return core::Fail("cannot decode answer: " + *wrong_);
  return {};
}

}  // namespace service
