#include "support/silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// A socket bound to a free port on 127.0.0.1; its port in `port`.
int boundSocket(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SilentPeer::SilentPeer() {
  fd_ = boundSocket(port_);
  // Connections wait in the backlog, accepted by the kernel, never read.
  if (fd_ >= 0 && ::listen(fd_, 128) != 0) port_ = 0;
}

SilentPeer::~SilentPeer() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t SilentPeer::ClosedPort() {
  // Bound but never listening, and kept for the process: the port stays
  // ours and refuses every connection.
  static const uint16_t port = [] {
    uint16_t p = 0;
    (void)boundSocket(p);
    return p;
  }();
  return port;
}

}  // namespace testsupport
