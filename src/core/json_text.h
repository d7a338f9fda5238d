// JSON text out, shared by the HTTP answers and the model's direct writers.
// Strings are escaped as core::AppendJSONString does (safe inside HTML);
// numbers are the shortest round-trip digits; NaN and infinities are null.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

namespace core {

void AppendJSON(std::string& out, const boost::json::value& value);
void AppendJSON(std::string& out, const boost::json::object& object);
std::string WriteJSON(const boost::json::value& value);
void AppendJSONNumber(std::string& out, double d);
void AppendJSONNumber(std::string& out, std::int64_t n);

}  // namespace core
