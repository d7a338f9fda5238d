/*
 * A small blocking HTTP/1.1 client over loopback TCP for tests. HttpConn connects once, SendRaw
 * writes raw bytes, and Read parses one reply from a buffer whose leftover bytes carry over to the
 * next Read on the same connection. Request opens one connection per call and asks the server to
 * close it after replying, so a body without a length can be read until the socket closes.
 * FreePort asks the system for an unused loopback port.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// An ASCII case-insensitive comparison for header names; the unsigned char cast keeps tolower
// defined for bytes above 127.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// The first matching header wins; an absent header and an empty value both give "".
std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

HttpConn::HttpConn(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, so later sends fail and Read returns an empty reply.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

HttpConn::~HttpConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConn::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a SIGPIPE that
    // would end the test process; the loop handles partial sends.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

HttpReply HttpConn::Read(std::chrono::milliseconds timeout, bool toHead) {
  HttpReply reply;
  // The timeout applies to each wait for data, not to the whole reply.
  auto fill = [&]() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t headEnd;
  while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  std::string head = buffered_.substr(0, headEnd);
  buffered_.erase(0, headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  // The code sits after "HTTP/1.1 ": for "HTTP/1.1 200 OK", substr(9, 3) gives "200"; shorter
  // lines leave status 0.
  if (statusLine.size() >= 12) reply.status = std::stoi(statusLine.substr(9, 3));
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  std::string length = reply.Header("Content-Length");
  // A 100 Continue and a HEAD reply carry no body, so nothing more is read.
  if (reply.status == 100 || toHead) return reply;
  if (!length.empty()) {
    size_t want = std::stoul(length);
    while (buffered_.size() < want) {
      // If the connection closes or stalls, the body is cut short rather than waited on forever.
      if (!fill()) break;
    }
    reply.body = buffered_.substr(0, want);
    buffered_.erase(0, std::min(want, buffered_.size()));
  } else if (reply.status != 204 && reply.status != 304) {
    while (fill()) {
    }
    reply.body = std::move(buffered_);
    buffered_.clear();
  }
  return reply;
}

// True only when data or a close arrives in time and the peek reads nothing; a timeout counts as
// still open.
bool HttpConn::Closed(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

HttpReply Request(uint16_t port, std::string_view method, std::string_view target,
                  std::vector<std::pair<std::string, std::string>> headers, std::string_view body) {
  HttpConn conn(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool hasLength = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    // A length or transfer encoding supplied by the caller is kept, and no Content-Length is added
    // on top of it.
    hasLength = hasLength || equalFold(k, "Content-Length") || equalFold(k, "Transfer-Encoding");
  }
  if (!hasLength && !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  // A send failure gives a default reply with status 0.
  if (!conn.SendRaw(req)) return {};
  return conn.Read(std::chrono::seconds(10), method == "HEAD");
}

// Binding port 0 makes the system assign one, which is read back and then released, so another
// process could still take it before use.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testsupport
