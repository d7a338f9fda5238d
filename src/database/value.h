// Typed statement parameters. A Value is one of: NULL, text, 64-bit
// integer, real, bool, time (with its offset), JSON, or a list that expands
// a single "?" into "(?, ?, ...)" for IN clauses.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "core/time.h"

namespace database {

class Value;

// The values of an IN list: "WHERE id IN ?" with List{a, b, c}. An empty
// list expands to "(NULL)", which matches nothing.
struct List {
  std::vector<Value> items;
};

class Value {
 public:
  enum class Type { Null, Text, Int, Real, Bool, Time, Json, List };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(const char* s) {
    if (s) v_ = std::string(s);
  }
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  // Only a real bool is a bool; pointers and integers must not slip in here.
  template <class T>
    requires std::same_as<T, bool>
  Value(T b) : v_(b) {}
  // Integers up to 64 bits signed; unsigned 64-bit values need an explicit
  // cast so that values above INT64_MAX cannot wrap silently.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && (std::is_signed_v<T> || sizeof(T) < 8))
  Value(T i) : v_(std::int64_t(i)) {}
  template <std::floating_point T>
  Value(T d) : v_(double(d)) {}
  Value(core::Time t) : v_(t) {}
  Value(boost::json::value j) : v_(std::move(j)) {}
  Value(boost::json::object o) : v_(boost::json::value(std::move(o))) {}
  Value(List l) : v_(std::move(l.items)) {}
  template <class T>
    requires std::constructible_from<Value, const T&>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  Type type() const { return Type(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }
  const std::string& text() const { return std::get<std::string>(v_); }
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const core::Time& time() const { return std::get<core::Time>(v_); }
  const boost::json::value& json() const { return std::get<boost::json::value>(v_); }
  const std::vector<Value>& list() const { return std::get<std::vector<Value>>(v_); }

 private:
  // Order matches Type.
  std::variant<std::monostate, std::string, std::int64_t, double, bool, core::Time, boost::json::value,
               std::vector<Value>>
      v_;
};

using Params = std::span<const Value>;

// The texts as one list argument ("... IN ?").
inline List ListOf(const std::vector<std::string>& texts) {
  List l;
  l.items.reserve(texts.size());
  for (const auto& t : texts) l.items.emplace_back(t);
  return l;
}

}  // namespace database
