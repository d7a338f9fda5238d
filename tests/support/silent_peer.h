// A TCP listener on 127.0.0.1 that takes every connection and never answers:
// a peer that hangs. The kernel completes each handshake, so the client is
// connected and its request sent; nothing ever comes back.
//
//   testsupport::SilentPeer hung;
//   ... point a client at "http://127.0.0.1:" + std::to_string(hung.Port()) ...
#pragma once

#include <cstdint>

namespace testsupport {

class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  uint16_t Port() const { return port_; }

  // A port on 127.0.0.1 where nothing listens: connections are refused.
  static uint16_t ClosedPort();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testsupport
