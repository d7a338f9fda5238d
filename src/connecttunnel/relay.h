// A visitor's connection, relayed: the local end is opened (by the
// configured dialer, else TCP to 127.0.0.1) and bytes are copied both ways
// between it and the work stream, each direction waiting for the other side
// to take what it has before reading more.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "connecttunnel/byte_stream.h"
#include "core/error.h"

namespace connecttunnel {

struct LocalTarget {
  int port = 0;
  // Set: called on `pool` (it may block) and its socket used.
  std::function<core::Result<int>()> dial;
  asio::thread_pool* pool = nullptr;
};

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> DialLocal(asio::any_io_executor ex,
                                                                     const LocalTarget& target,
                                                                     std::chrono::milliseconds limit);

// Copies until both directions have ended. An end of one direction is passed
// on as a half-close; an error ends both at once. `early` is what arrived on
// the stream before the relay began; it goes to the local end first.
asio::awaitable<void> Relay(std::shared_ptr<ByteStream> stream, std::shared_ptr<ByteStream> local, std::string early);

}  // namespace connecttunnel
