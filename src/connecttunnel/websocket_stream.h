// A websocket as a byte stream: the upgrade to the tunnel path over an
// established connection, then binary frames out and data frames of either
// kind in. Pings are answered; a close frame is the end of the stream.
#pragma once

#include <memory>
#include <string>

#include "connecttunnel/byte_stream.h"
#include "core/error.h"

namespace connecttunnel::websocket {

// Sends the upgrade over `inner` and reads the answer. `host` goes into Host
// and Origin: "name:port" for websocket, the name alone for wss.
asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> Upgrade(std::shared_ptr<ByteStream> inner,
                                                                   std::string host);

}  // namespace connecttunnel::websocket
