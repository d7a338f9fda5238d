// The connection to the tunnel server, as the configured transport makes it:
//   "" or "tcp"  TCP, then TLS
//   "websocket"  TCP, the websocket upgrade, then TLS inside the websocket
//   "wss"        TCP, TLS, then the websocket upgrade
// TLS always verifies the server: its certificate must chain to the system's
// trust store or the configured CA file and name the server address, which
// is also sent as SNI. (The tunnel token travels over this connection; an
// unverified one would hand it to whoever sits in between.)
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "connecttunnel/byte_stream.h"
#include "core/error.h"

namespace connecttunnel {

struct Endpoint {
  std::string host;
  int port = 0;
  std::string transport;
  std::string caFile;  // PEM, trusted besides the system's
};

// Connects and sets up every layer within `limit`; `abort` ends it early.
asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> Dial(asio::any_io_executor ex, Endpoint endpoint,
                                                                std::chrono::milliseconds limit, Abort& abort);

}  // namespace connecttunnel
