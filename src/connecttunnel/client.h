// The tunnel client's life, on one io_context thread: connect, log in with
// the tunnel token in the login's metadata, register the HTTP proxy, serve
// work connections as the server asks for them, keep the heartbeat, and
// reconnect after a loss with a growing, jittered delay and the previous run
// id. Its proxy's phase is what the status shows.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "connecttunnel/byte_stream.h"
#include "connecttunnel/connecttunnel.h"

namespace connecttunnel {

namespace yamux {
class Session;
}

// The proxy's phase, as the tunnel server last told it.
enum class ProxyPhase {
  kNone,        // not registered since the start
  kWaitStart,   // NewProxy sent, no answer yet
  kStartError,  // the server refused it; asked again later
  kRunning,
  kClosed,      // the connection it ran on is gone
};

// Metadata key under which the login carries the tunnel token.
inline constexpr const char* kTokenMeta = "wanderkin_tunnel_token";
// The protocol version the login claims.
inline constexpr const char* kClientVersion = "0.62.1";

class Client : public std::enable_shared_from_this<Client> {
 public:
  // `dialPool` runs cfg.DialLocal when that is set; it outlives the client.
  Client(asio::any_io_executor ex, TunnelConfig cfg, Timings timings, asio::thread_pool* dialPool);

  // Until Stop.
  asio::awaitable<void> Run();
  // Ends the run soon: the connection is closed and no new one is made.
  void Stop();
  ProxyPhase Phase() const { return phase_; }

 private:
  struct Control;
  // How long the connection held after its login; zero without a login.
  asio::awaitable<std::chrono::steady_clock::duration> connectOnce();
  asio::awaitable<core::Result<std::string>> login(std::shared_ptr<Control> control);
  asio::awaitable<std::string> readLoop(std::shared_ptr<Control> control);
  asio::awaitable<void> writeLoop(std::shared_ptr<Control> control);
  asio::awaitable<void> tickLoop(std::shared_ptr<Control> control);
  asio::awaitable<void> workConn(std::shared_ptr<ByteStream> stream);
  void startWorkConn(const std::shared_ptr<Control>& control);
  void sendNewProxy(Control& control);
  // Logs a failure unless it is the one logged last; secrets scrubbed.
  void noteFailure(std::string_view msg, const core::Error& error);
  std::string scrub(std::string text) const;

  asio::any_io_executor ex_;
  TunnelConfig cfg_;
  Timings timings_;
  asio::thread_pool* dialPool_;
  std::string runId_;
  ProxyPhase phase_ = ProxyPhase::kNone;
  bool stopping_ = false;
  Abort dialAbort_;
  std::weak_ptr<yamux::Session> session_;
  asio::steady_timer retry_;
  std::string lastFailure_;
};

}  // namespace connecttunnel
