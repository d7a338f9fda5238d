// A TCP listener on 127.0.0.1 that must never be reached: it counts every
// connection made to it and closes each at once, so a client that did get
// through fails fast instead of waiting for an answer.
//
//   testsupport::Tripwire wire;
//   ... point a request at "http://127.0.0.1:" + std::to_string(wire.Port()) ...
//   EXPECT_EQ(wire.Connections(), 0);
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace testsupport {

class Tripwire {
 public:
  Tripwire();
  ~Tripwire();
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;

  uint16_t Port() const { return port_; }
  // Connections made so far, those still waiting in the backlog included.
  int Connections();

 private:
  void drain();
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> count_{0};
  std::thread thread_;
};

}  // namespace testsupport
