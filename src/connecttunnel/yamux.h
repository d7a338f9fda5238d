// The multiplexing layer between the transport and the tunnel's streams
// (yamux), as its client side: bytes in, bytes out, no I/O of its own, so the
// asynchronous session (yamux_session.h) and the fuzzer drive the same code.
//
// Frames: a 12-byte big-endian header (version 0, type, flags, stream id,
// length) and, for data, `length` bytes. The client opens every stream, with
// odd ids from 1; the server never does. Each direction of a stream has a
// window: we never send beyond the peer's, and a peer that sends beyond ours
// ends the session with a protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace connecttunnel::yamux {

inline constexpr size_t kHeaderBytes = 12;
inline constexpr uint32_t kInitialWindow = 256 * 1024;
inline constexpr uint32_t kMaxWindow = 6 * 1024 * 1024;
// Sent with SYN: the room we give the server beyond the initial window.
inline constexpr uint32_t kOpeningDelta = kMaxWindow - kInitialWindow;

enum class Type : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
inline constexpr uint16_t kSyn = 0x1, kAck = 0x2, kFin = 0x4, kRst = 0x8;
enum class GoAwayCode : uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

struct Header {
  Type type = Type::kData;
  uint16_t flags = 0;
  uint32_t stream = 0;
  uint32_t length = 0;  // payload size, window increase, ping value or go-away code
};

std::string EncodeHeader(const Header& h);
// Fails for a version other than 0 or an unknown type.
core::Result<Header> DecodeHeader(std::string_view bytes);

struct Limits {
  size_t maxStreams = 64;       // open at once, ours not yet released included
  size_t maxDataFrame = 16384;  // payload of one data frame we send
  size_t maxWrite = 65536;      // what one Write may queue
};

// What the owner of a stream can see of it.
struct StreamState {
  size_t readable = 0;      // bytes buffered for Read
  bool eof = false;         // the server finished and everything was read
  bool reset = false;       // reset by either side
  bool writeClosed = false; // we sent FIN
  uint32_t sendWindow = 0;  // what we may still send
};

class Core {
 public:
  explicit Core(Limits limits = {});

  // Bytes from the transport, in any pieces.
  void Receive(std::string_view bytes);
  // Bytes for the transport, in order; taking them empties the outbox.
  std::string TakeOutbox();
  size_t OutboxBytes() const { return outbox_.size(); }

  // A protocol error of the peer's: the outbox ends with a GoAway.
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  // The peer sent GoAway.
  bool PeerWentAway() const { return peerGoAway_; }
  bool Ended() const { return Failed() || peerGoAway_; }

  // A new stream, announced with SYN and the opening window delta.
  core::Result<uint32_t> Open();
  // Copies buffered bytes out; the consumed room is granted back to the
  // server once it reaches half the maximum window.
  size_t Read(uint32_t id, std::span<char> out);
  // Queues as much of `data` as the server's window and maxWrite allow.
  size_t Write(uint32_t id, std::string_view data);
  void CloseWrite(uint32_t id);
  void Reset(uint32_t id);
  // The owner is done with the stream: reset unless both sides finished, forgotten.
  void Release(uint32_t id);
  std::optional<StreamState> State(uint32_t id) const;
  size_t Streams() const { return streams_.size(); }
  // Bytes received and not yet read, over all streams.
  size_t Buffered() const { return buffered_; }

 private:
  struct Stream {
    std::string recv;  // bytes from recvHead on are unread
    size_t recvHead = 0;
    uint32_t recvWindow = kMaxWindow;  // what the server may still send
    uint32_t consumed = 0;             // read but not granted back yet
    uint32_t sendWindow = kInitialWindow;
    bool remoteFin = false, localFin = false, reset = false;
  };

  void queue(Type type, uint16_t flags, uint32_t stream, uint32_t length, std::string_view payload = {});
  void fail(std::string why);
  void onHeader(const Header& h);
  void onFlags(Stream& s, uint16_t flags);
  void discard(Stream& s);
  void onPayload(std::string_view bytes);

  Limits limits_;
  std::map<uint32_t, Stream> streams_;
  uint32_t nextId_ = 1;
  std::string outbox_;
  size_t buffered_ = 0;
  std::string failure_;
  bool peerGoAway_ = false;

  // Receiving: a header being collected, or a data payload being delivered.
  std::string header_;
  uint64_t payloadLeft_ = 0;
  uint32_t payloadStream_ = 0;  // 0: the payload is dropped
  uint16_t payloadFlags_ = 0;   // applied once the payload is in
};

}  // namespace connecttunnel::yamux
