// The tunnel client: keeps one HTTP proxy registered at a tunnel server
// under the subdomain the hub issued, and relays the visitors it sends to
// the local server. It reconnects by itself; Status() says how it goes.
//
//   auto tunnel = connecttunnel::Start({.ServerAddr = "t.example", .ServerPort = 7000, .Token = token,
//                                       .Subdomain = "abc", .LocalPort = 9088});
//   if (!tunnel) ...;                    // the settings were refused; nothing runs
//   (*tunnel)->Status();                 // "connecting", "connected", "reconnecting", "stopped"
//   (*tunnel)->Stop();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace connecttunnel {

struct TunnelConfig {
  std::string ServerAddr;  // host of the tunnel server
  int ServerPort = 0;
  std::string Token;      // presented in the login's metadata; never logged
  std::string Subdomain;  // also the proxy's name
  int LocalPort = 0;      // the local HTTP listener
  std::string Transport;  // "" or "tcp" (TLS), "websocket", "wss"
  // CA certificates (PEM) trusted besides the system's, for a self-hosted
  // tunnel server; the server's certificate is always verified.
  std::string CAFile;
  // Opens the local end of a relayed visitor's connection: a connected
  // stream socket, owned by the caller from then on. Unset: TCP to
  // 127.0.0.1:LocalPort.
  std::function<core::Result<int>()> DialLocal;
};

// Timings a test may shorten; the defaults are the ones to run with.
struct Timings {
  std::chrono::milliseconds heartbeat{30000};       // Ping on the control stream
  std::chrono::milliseconds heartbeatLimit{90000};  // no Pong for this long ends the session
  std::chrono::milliseconds loginLimit{10000};      // waiting for LoginResp
  std::chrono::milliseconds firstBackoff{1000};     // reconnect delay, doubling
  std::chrono::milliseconds maxBackoff{20000};
  std::chrono::milliseconds statusPoll{500};
};

class Handle {
 public:
  virtual ~Handle() = default;
  // "connecting" until the proxy runs, then "connected"; "reconnecting"
  // while it is down; "stopped" once Stop has ended the run.
  virtual std::string Status() const = 0;
  // Ends the run; returns at once.
  virtual void Stop() = 0;
};

// Checks the settings in a fixed order, first failure wins
// ("connecttunnel: ServerAddr is required", ...).
core::Result<void> Validate(const TunnelConfig& cfg);

// Starts the client in the background; does not wait for the connection.
core::Result<std::shared_ptr<Handle>> Start(TunnelConfig cfg, Timings timings = {});

}  // namespace connecttunnel
