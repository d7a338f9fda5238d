// Test helpers: the records a ScopedCapture collected, as JSON objects.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace logging {

inline std::vector<boost::json::object> Records(const ScopedCapture& capture) {
  std::vector<boost::json::object> out;
  for (const std::string& line : capture.Lines()) out.push_back(boost::json::parse(line).as_object());
  return out;
}

// The records whose "msg" is `msg`.
inline std::vector<boost::json::object> WithMsg(const ScopedCapture& capture, std::string_view msg) {
  std::vector<boost::json::object> out;
  for (auto& r : Records(capture)) {
    if (r["msg"].as_string() == msg) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace logging
