// Bodies of the minting endpoints are optional: a missing or unparsable
// body, or a field of the wrong type, reads as empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

#include "areas/common/fields.h"
#include "http/context.h"

namespace areas {

class LooseBody {
 public:
  explicit LooseBody(const http::Context& c);

  std::string String(std::string_view key) const;
  // A whole number; 0 when absent or not one. Values beyond int64 saturate.
  std::int64_t Int(std::string_view key) const;
  // The 400 for the first of these stored texts that is beyond its bound.
  core::Result<void> Fits(std::initializer_list<std::pair<std::string_view, Text>> texts) const;

 private:
  boost::json::object body_;
};

}  // namespace areas
