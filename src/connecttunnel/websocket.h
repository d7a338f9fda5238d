// The websocket client the tunnel transports need (RFC 6455, no
// extensions): the upgrade to the server's tunnel path, masked frames out,
// and server frames in. Text and binary frames both carry tunnel bytes and
// text is never checked for UTF-8: tunnel servers have sent binary data in
// text frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace connecttunnel::websocket {

inline constexpr std::string_view kPath = "/~!frp";
// The upgrade answer's head must fit in this.
inline constexpr size_t kMaxResponseHead = 8192;

enum class Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A random Sec-WebSocket-Key.
core::Result<std::string> NewKey();
// The Sec-WebSocket-Accept value the server must answer for `key`.
std::string AcceptFor(std::string_view key);
// `host` is "name:port" (websocket) or the name alone (wss).
std::string UpgradeRequest(std::string_view host, std::string_view key);
// Checks the answer's head, the blank line included: 101 with the upgrade
// headers and the accept value for `key`.
core::Result<void> CheckUpgradeResponse(std::string_view head, std::string_view key);

// A whole client frame: FIN set, payload masked with `mask`.
std::string ClientFrame(Opcode op, std::string_view payload, std::array<unsigned char, 4> mask);

// Reads server frames from bytes in any pieces. Data comes out as it
// arrives, without waiting for the frame's end; control frames (at most 125
// bytes) come out whole.
class FrameReader {
 public:
  struct Event {
    enum class Kind { kData, kPing, kPong, kClose } kind;
    std::string bytes;
  };

  void Feed(std::string_view bytes);
  // The next event; nullopt until more bytes are in. Fails for a masked
  // server frame, reserved bits, an unknown opcode, a fragmented or long
  // control frame, or a 64-bit length with its top bit set.
  core::Result<std::optional<Event>> Next();

 private:
  std::string buf_;
  size_t head_ = 0;
  uint64_t payloadLeft_ = 0;  // of the data frame being delivered
  std::optional<core::Error> failed_;
};

}  // namespace connecttunnel::websocket
