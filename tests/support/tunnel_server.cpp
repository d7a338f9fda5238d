/*
 * Runs the tunnel node peer with its options turned into command-line flags and talks to it over
 * its visitor port. start() spawns it, taking the control port from "port" and the visitor port
 * from "visitor_port" in its ready line; Stop() drops the process and Restart() spawns a new one.
 * Logins, Proxies, Drop and SetPongs are control requests under /__ on the visitor port, and Get
 * sends an ordinary visitor request whose Host names a subdomain.
 */
#include "support/tunnel_server.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

namespace testsupport {
namespace {

std::string millis(std::chrono::milliseconds d) { return std::to_string(d.count()); }

}  // namespace

TestTunnelServer::TestTunnelServer(const std::filesystem::path& dir, TunnelServerOptions options)
    : dir_(dir / "tunnel-server"), options_(std::move(options)) {
  std::filesystem::create_directories(dir_);
  start();
}

bool TestTunnelServer::start() {
  // Any value other than Plain or ForcedTls maps to "on".
  const char* tls = options_.tls == TunnelTls::Plain ? "off" : options_.tls == TunnelTls::ForcedTls ? "force" : "on";
  // Both ports are passed as they stand, so after a start they hold what the previous run reported
  // and a restart asks for the same ports again.
  peer_.emplace("tunnel_server.js",
                std::vector<std::string>{"--token", options_.token, "--dir", dir_.string(), "--port",
                                         std::to_string(controlPort_), "--visitor-port", std::to_string(visitorPort_),
                                         "--subdomain-host", options_.subdomainHost, "--tls", tls, "--websocket",
                                         options_.websocket ? "on" : "off", "--ping-ms", millis(options_.ping),
                                         "--ping-limit-ms", millis(options_.pingLimit), "--work-wait-ms",
                                         millis(options_.workConnWait)},
                "");
  // When the peer fails to start, both ports keep their earlier values.
  if (!peer_->Ok()) return false;
  controlPort_ = peer_->Port();
  const auto* v = peer_->Ready().if_contains("visitor_port");
  // A missing or non-numeric visitor_port leaves the visitor port at 0.
  visitorPort_ = v && v->is_number() ? v->to_number<int>() : 0;
  return true;
}

std::string TestTunnelServer::RemoteAddr(const std::string& subdomain) const {
  // A subdomain "app" with subdomainHost "tunnel.test" and visitor port 7001 gives
  // "app.tunnel.test:7001".
  return subdomain + "." + options_.subdomainHost + ":" + std::to_string(visitorPort_);
}

// Resetting the optional destroys the NodePeer, which closes its stdin, terminates the process and
// waits for it.
void TestTunnelServer::Stop() { peer_.reset(); }

bool TestTunnelServer::Restart() {
  Stop();
  return start();
}

std::vector<boost::json::object> TestTunnelServer::records(const std::string& what) const {
  std::vector<boost::json::object> out;
  if (!Ok()) return out;
  // For `what` "logins" this is GET /__logins on the visitor port.
  auto reply = Request(static_cast<uint16_t>(visitorPort_), "GET", "/__" + what);
  boost::system::error_code ec;
  auto doc = boost::json::parse(reply.body, ec);
  if (ec || !doc.is_array()) {
    ADD_FAILURE() << "the tunnel server answered " << reply.status << ": " << reply.body;
    return out;
  }
  for (const auto& v : doc.as_array()) out.push_back(v.as_object());
  return out;
}

std::vector<boost::json::object> TestTunnelServer::Logins() const { return records("logins"); }

std::vector<boost::json::object> TestTunnelServer::Proxies() const { return records("proxies"); }

int TestTunnelServer::Drop() {
  if (!Ok()) return 0;
  auto reply = Request(static_cast<uint16_t>(visitorPort_), "POST", "/__drop");
  boost::system::error_code ec;
  auto doc = boost::json::parse(reply.body, ec);
  if (ec || !doc.is_object() || !doc.as_object().contains("dropped")) {
    ADD_FAILURE() << "the tunnel server answered " << reply.status << ": " << reply.body;
    return 0;
  }
  return doc.as_object().at("dropped").to_number<int>();
}

void TestTunnelServer::SetPongs(TunnelPongs pongs) {
  // Any value other than Answer or Silent maps to "error".
  const char* mode = pongs == TunnelPongs::Answer ? "answer" : pongs == TunnelPongs::Silent ? "silent" : "error";
  auto reply = Request(static_cast<uint16_t>(visitorPort_), "POST", std::string("/__pongs/") + mode);
  EXPECT_EQ(reply.status, 204) << "the tunnel server answered " << reply.body;
}

bool TestTunnelServer::WaitForProxy(const std::string& name, const std::string& state,
                                    std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The do-while checks at least once, even with a zero timeout, then polls every 50 ms.
  do {
    std::string latest;
    for (const auto& p : Proxies()) {
      // Later records overwrite earlier ones, so only the last state listed for `name` decides.
      if (p.at("name").as_string() == name) latest = p.at("state").as_string();
    }
    if (latest == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

HttpReply TestTunnelServer::Get(const std::string& subdomain, const std::string& path) const {
  HttpConn conn(static_cast<uint16_t>(visitorPort_));
  // Connection: close lets Read take an answer that has no Content-Length by reading until the
  // server closes.
  if (!conn.SendRaw("GET " + path + " HTTP/1.1\r\nHost: " + subdomain + "." + options_.subdomainHost + ":" +
                    std::to_string(visitorPort_) + "\r\nConnection: close\r\n\r\n")) {
    // A failed send gives an empty HttpReply with status 0.
    return {};
  }
  return conn.Read(std::chrono::seconds(15));
}

}  // namespace testsupport
