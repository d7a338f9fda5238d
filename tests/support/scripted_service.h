// An outside service for tests (tests/peers/scripted_service.js): a real
// HTTP server on 127.0.0.1 answering what the test scripts, per method and
// path, and telling what it received. Stands in for the map, routing and
// geocoding services and for the pages behind shared links.
//
//   testsupport::ScriptedService google;
//   cfg.GooglePlacesBaseURL = google.BaseURL();
//   google.Answer({.method = "POST", .path = "/v1/places:searchText", .body = R"({"places":[]})"});
//   ... call the API ...
//   auto sent = google.Received();   // [{"method","path","query","headers","body"}]
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/node_peer.h"

namespace testsupport {

struct Scripted {
  std::string method = "GET";
  std::string path;  // without the query, which is not matched
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type defaults to application/json
  int delayMs = 0;  // a slow answer
  int repeat = 1;   // the body sent this many times, for large answers
  // Only for requests whose body holds this text (two calls to one path
  // told apart); such a script wins over the path's plain one.
  std::string bodyHas;
  // Only for this many requests, then the next script for them answers:
  // counted scripts queue in order ahead of the uncounted one (0).
  int times = 0;
};

class ScriptedService {
 public:
  ScriptedService();
  bool Ok() const { return peer_.Ok(); }
  int Port() const { return peer_.Port(); }
  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;

  // From now on, `s.method` on `s.path` (with `s.bodyHas` in its body) is
  // answered with `s` (for `s.times` requests, after those queued before).
  void Answer(const Scripted& s);
  // Every request received, in order (header names in lower case).
  std::vector<boost::json::object> Received() const;
  // Only those on `path`.
  std::vector<boost::json::object> Received(const std::string& path) const;
  // Forgets the scripts and the requests.
  void Reset();

 private:
  NodePeer peer_;
};

}  // namespace testsupport
