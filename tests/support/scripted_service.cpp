/*
 * Drives the scripted node service through control paths on its own port: Answer posts a script as
 * JSON to /__script, Received reads the log of requests from /__received, and Reset posts to
 * /__reset. Each call opens a fresh connection through Request, and a control call that goes wrong
 * is reported as a test failure rather than thrown.
 */
#include "support/scripted_service.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/http_client.h"

namespace testsupport {

// The empty `needs` makes the peer check only that node_modules exists.
ScriptedService::ScriptedService() : peer_("scripted_service.js", {}, "") {}

std::string ScriptedService::BaseURL() const { return "http://127.0.0.1:" + std::to_string(Port()); }

void ScriptedService::Answer(const Scripted& s) {
  boost::json::object headers;
  for (const auto& [name, value] : s.headers) headers[name] = value;
  // Headers travel as a JSON object, so when one name is given twice only its last value is sent.
  boost::json::object script{{"method", s.method}, {"path", s.path},       {"status", s.status},
                             {"body", s.body},     {"headers", headers},   {"delay_ms", s.delayMs},
                             {"repeat", s.repeat}, {"body_has", s.bodyHas}, {"times", s.times}};
  auto reply = Request(static_cast<uint16_t>(Port()), "POST", "/__script",
                       {{"Content-Type", "application/json"}}, boost::json::serialize(script));
  EXPECT_EQ(reply.status, 204) << "scripting " << s.method << " " << s.path;
}

std::vector<boost::json::object> ScriptedService::Received() const {
  auto reply = Request(static_cast<uint16_t>(Port()), "GET", "/__received");
  std::vector<boost::json::object> out;
  boost::system::error_code ec;
  auto doc = boost::json::parse(reply.body, ec);
  if (ec || !doc.is_array()) {
    ADD_FAILURE() << "the scripted service answered " << reply.status << ": " << reply.body;
    return out;
  }
  for (const auto& v : doc.as_array()) out.push_back(v.as_object());
  return out;
}

std::vector<boost::json::object> ScriptedService::Received(const std::string& path) const {
  auto all = Received();
  // Compares the exact path, so the query, kept apart from the path in each record, never affects
  // the match.
  std::erase_if(all, [&](const boost::json::object& r) { return r.at("path").as_string() != path; });
  return all;
}

void ScriptedService::Reset() {
  auto reply = Request(static_cast<uint16_t>(Port()), "POST", "/__reset");
  EXPECT_EQ(reply.status, 204);
}

}  // namespace testsupport
