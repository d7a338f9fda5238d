// A fake browser push service for tests: tests/peers/fake_push_service.js
// on 127.0.0.1 over TLS with a certificate made for the run. It decrypts
// every message with an independent implementation and checks its VAPID
// token; the test reads what arrived.
//
//   testsupport::FakePushService push(dir());
//   cfg.PushCAFile = push.CAFile();
//   std::string endpoint = push.Endpoint(201, "alice");   // 410 etc. to be refused
//   ...
//   auto got = push.WaitFor(1);
//   EXPECT_EQ(got[0].at("payload"), R"({"title":"Wanderkin","body":"hi"})");
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/node_peer.h"

namespace testsupport {

class FakePushService {
 public:
  // Starts the service with its files under `dir`; on failure Ok() is false
  // and the reason has been reported as a test failure.
  explicit FakePushService(const std::filesystem::path& dir);
  FakePushService(const FakePushService&) = delete;
  FakePushService& operator=(const FakePushService&) = delete;

  bool Ok() const { return peer_ && peer_->Ok(); }
  // "https://127.0.0.1:<port>", the audience of its VAPID tokens.
  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(peer_ ? peer_->Port() : 0); }
  // An endpoint whose deliveries are answered with `status`.
  std::string Endpoint(int status, const std::string& name) const;
  // The subscription keys the service decrypts with.
  const std::string& P256dh() const { return p256dh_; }
  const std::string& Auth() const { return auth_; }
  // The certificate to trust for deliveries.
  std::string CAFile() const { return (dir_ / "push-cert.pem").string(); }

  // Every request received so far, in order.
  std::vector<boost::json::object> Received() const;
  // Waits until at least `n` requests have arrived; returns all of them.
  std::vector<boost::json::object> WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path dir_;
  std::optional<NodePeer> peer_;
  std::string p256dh_;
  std::string auth_;
};

}  // namespace testsupport
