// A raw-socket HTTP/1.1 client for tests: sends exactly the bytes given, so
// tests can also send what no well-behaved client would.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct HttpReply {
  int status = 0;  // 0 when no answer came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(std::string_view name) const;  // first, case-insensitive
};

class HttpConn {
 public:
  explicit HttpConn(uint16_t port);
  ~HttpConn();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  bool SendRaw(std::string_view bytes);
  // Reads one answer (Content-Length or until close); an answer to HEAD has no body.
  HttpReply Read(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool toHead = false);
  // True when the server closed the connection.
  bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::string buffered_;
};

// One request on a fresh connection.
HttpReply Request(uint16_t port, std::string_view method, std::string_view target,
                  std::vector<std::pair<std::string, std::string>> headers = {}, std::string_view body = {});

// A port that was free a moment ago.
uint16_t FreePort();

}  // namespace testsupport
