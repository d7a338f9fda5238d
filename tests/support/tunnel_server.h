// A tunnel server for tests: tests/peers/tunnel_server.js, an independent
// server side of the frp wire protocol our tunnel client speaks, on
// 127.0.0.1. Its control port takes plain TCP, TLS and websockets (wss
// too); its visitor port relays http requests to the proxy their Host's
// subdomain names, and tells the test what happened.
//
//   testsupport::TestTunnelServer server(dir(), {.token = "t0k"});
//   auto tunnel = connecttunnel::Start({.ServerAddr = "127.0.0.1", .ServerPort = server.ControlPort(),
//                                       .Token = "t0k", .Subdomain = "abc", .LocalPort = port,
//                                       .CAFile = server.CAFile()});
//   ASSERT_TRUE(server.WaitForProxy("abc"));
//   auto reply = server.Get("abc", "/api/health");   // through the tunnel
//   server.Drop();                                    // every session cut
//   server.Stop(); server.Restart();                  // same ports
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/node_peer.h"

namespace testsupport {

enum class TunnelTls {
  Plain,      // TLS is refused
  Tls,        // TLS or plain TCP, as a default tunnel server takes them
  ForcedTls,  // plain TCP is refused
};

// How the server answers the client's Pings from now on.
enum class TunnelPongs { Answer, Silent, Error };

struct TunnelServerOptions {
  std::string token;  // the wanderkin_tunnel_token a login must carry
  std::string subdomainHost = "tunnel.test";
  TunnelTls tls = TunnelTls::Tls;
  bool websocket = true;  // upgrades on /~!frp are taken
  // The server pings every session this often and drops one that does not
  // answer within pingLimit.
  std::chrono::milliseconds ping{30000};
  std::chrono::milliseconds pingLimit{10000};
  // How long a visitor waits for a work connection before a 502.
  std::chrono::milliseconds workConnWait{10000};
};

class TestTunnelServer {
 public:
  // Starts the server with its certificate under `dir`; on failure Ok() is
  // false and the reason has been reported as a test failure.
  TestTunnelServer(const std::filesystem::path& dir, TunnelServerOptions options);
  TestTunnelServer(const TestTunnelServer&) = delete;
  TestTunnelServer& operator=(const TestTunnelServer&) = delete;

  bool Ok() const { return peer_ && peer_->Ok(); }
  int ControlPort() const { return controlPort_; }
  int VisitorPort() const { return visitorPort_; }
  // The certificate (PEM) a client should trust, and the name it is made
  // for ("localhost"; 127.0.0.1 is in it too).
  std::string CAFile() const { return (dir_ / "tunnel-cert.pem").string(); }
  std::string ServerName() const { return "localhost"; }
  // "<subdomain>.<subdomainHost>:<visitor port>", as a NewProxyResp names it.
  std::string RemoteAddr(const std::string& subdomain) const;

  // Ends the process: every session goes with it, nothing is remembered.
  void Stop();
  // A fresh server on the same ports with the same certificate.
  bool Restart();

  // Every login so far: {run_id, prev_run_id, version, os, arch, metas,
  // pool_count, transport ("tcp", "tls", "tls17", "websocket",
  // "websocket+tls", "tls+websocket"), error, state ("online", "closed",
  // "refused"), closed_reason, pings, work_conns}.
  std::vector<boost::json::object> Logins() const;
  // Every NewProxy so far: {name, type, subdomain, run_id, remote_addr,
  // state ("running", "start error", "closed"), error, closed_reason, visits}.
  std::vector<boost::json::object> Proxies() const;
  // Cuts every session at once, without a goodbye; how many there were.
  int Drop();
  void SetPongs(TunnelPongs pongs);
  // Waits until the latest proxy called `name` is in `state`.
  bool WaitForProxy(const std::string& name, const std::string& state = "running",
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // GET `path` from the visitor port for `subdomain`: the proxied answer,
  // 404 for a subdomain without a proxy, 502 when no work connection came.
  HttpReply Get(const std::string& subdomain, const std::string& path) const;

 private:
  bool start();
  std::vector<boost::json::object> records(const std::string& what) const;

  std::filesystem::path dir_;
  TunnelServerOptions options_;
  int controlPort_ = 0;
  int visitorPort_ = 0;
  std::optional<NodePeer> peer_;
};

}  // namespace testsupport
