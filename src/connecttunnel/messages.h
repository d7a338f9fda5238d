// The tunnel server's messages and their framing:
//   [type: 1 byte][length: signed 64-bit big-endian][JSON body: length bytes]
// Bodies are JSON objects; keys are read case-insensitively (an exact match
// first), unknown keys are ignored, missing ones are zero values, and empty
// values are left out when writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace connecttunnel {

// A body longer than this is refused before it is read.
inline constexpr int64_t kMaxBodyBytes = 10240;
inline constexpr size_t kFrameHeaderBytes = 9;

struct Frame {
  char type = 0;
  std::string body;
  bool operator==(const Frame&) const = default;
};

struct Login {
  std::string version, hostname, os, arch, user, privilegeKey;
  int64_t timestamp = 0;
  std::string runId;
  std::map<std::string, std::string> metas;
  int64_t poolCount = 0;
  bool operator==(const Login&) const = default;
};
struct LoginResp {
  std::string version, runId, error;
  bool operator==(const LoginResp&) const = default;
};
struct NewProxy {
  std::string proxyName, proxyType, subdomain;
  bool operator==(const NewProxy&) const = default;
};
struct NewProxyResp {
  std::string proxyName, remoteAddr, error;
  bool operator==(const NewProxyResp&) const = default;
};
struct CloseProxy {
  std::string proxyName;
  bool operator==(const CloseProxy&) const = default;
};
struct NewWorkConn {
  std::string runId, privilegeKey;
  int64_t timestamp = 0;
  bool operator==(const NewWorkConn&) const = default;
};
struct ReqWorkConn {
  bool operator==(const ReqWorkConn&) const = default;
};
struct StartWorkConn {
  std::string proxyName, srcAddr, dstAddr;
  uint16_t srcPort = 0, dstPort = 0;
  std::string error;
  bool operator==(const StartWorkConn&) const = default;
};
struct Ping {
  std::string privilegeKey;
  int64_t timestamp = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  std::string error;
  bool operator==(const Pong&) const = default;
};

using Message = std::variant<Login, LoginResp, NewProxy, NewProxyResp, CloseProxy, NewWorkConn, ReqWorkConn,
                             StartWorkConn, Ping, Pong>;

// The type byte of each message ('o' for Login, ...).
char TypeOf(const Message& m);
// Whether a type byte names one of the messages above.
bool KnownType(char type);

Frame ToFrame(const Message& m);
// The frame's bytes on the wire.
std::string EncodeFrame(const Frame& f);
inline std::string Encode(const Message& m) { return EncodeFrame(ToFrame(m)); }

// The message a frame holds. Fails for an unknown type, a body that is not a
// JSON object, or a key whose value has the wrong type.
core::Result<Message> Decode(const Frame& f);

// Cuts frames out of a byte stream. A header with an unknown type or a length
// outside 0..kMaxBodyBytes is an error as soon as its 9 bytes are in, so at
// most one header and one body are ever held beyond the bytes last fed.
class FrameDecoder {
 public:
  void Feed(std::string_view bytes);
  // The next whole frame; nullopt until enough bytes are in. After an error
  // the decoder stays failed.
  core::Result<std::optional<Frame>> Next();
  // Takes the bytes fed but not yet cut into frames.
  std::string TakeRest();
  size_t Buffered() const { return buf_.size() - head_; }

 private:
  std::string buf_;
  size_t head_ = 0;
  std::optional<core::Error> failed_;
};

}  // namespace connecttunnel
