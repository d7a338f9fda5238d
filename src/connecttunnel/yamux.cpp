/*
 * A yamux client session core that does no I/O. Receive parses incoming bytes, which may arrive in
 * any pieces, into headers and payloads and updates per-stream state. Every outgoing frame is
 * appended to outbox_, which the caller drains with TakeOutbox and writes out. Streams are opened
 * only locally, with ids stepping by two. Each stream has a receive window the server must respect
 * and a send window limiting Write, while buffered_ totals the unread bytes across streams. On a
 * protocol error, fail records failure_ and queues a GoAway, after which Receive stops and Open,
 * Write and CloseWrite refuse.
 */
#include "connecttunnel/yamux.h"

#include <algorithm>
#include <cstring>

namespace connecttunnel::yamux {
namespace {

void putBE(std::string& out, uint64_t v, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}
// Reads at most 4 bytes, since the result is 32-bit.
uint32_t getBE(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::string EncodeHeader(const Header& h) {
  // Version 0, type, then flags, stream id and length in big-endian: 1+1+2+4+4 bytes.
  std::string out;
  out.reserve(kHeaderBytes);
  out += char(0);
  out += char(h.type);
  putBE(out, h.flags, 2);
  putBE(out, h.stream, 4);
  putBE(out, h.length, 4);
  return out;
}

core::Result<Header> DecodeHeader(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return core::Fail("yamux header is short");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (p[0] != 0) return core::Fail("unsupported yamux version " + std::to_string(p[0]));
  // Only version 0 and types up to GoAway are accepted.
  if (p[1] > uint8_t(Type::kGoAway)) return core::Fail("unknown yamux frame type " + std::to_string(p[1]));
  return Header{Type(p[1]), uint16_t(getBE(p + 2, 2)), getBE(p + 4, 4), getBE(p + 8, 4)};
}

Core::Core(Limits limits) : limits_(limits) {}

void Core::queue(Type type, uint16_t flags, uint32_t stream, uint32_t length, std::string_view payload) {
  // length is passed apart from payload because window updates, pings and GoAway carry a value in
  // it rather than a payload size.
  outbox_ += EncodeHeader({type, flags, stream, length});
  outbox_ += payload;
}

void Core::fail(std::string why) {
  // Only the first failure is kept, and only one GoAway is queued.
  if (Ended()) return;
  failure_ = std::move(why);
  queue(Type::kGoAway, 0, 0, uint32_t(GoAwayCode::kProtocolError));
}

std::string Core::TakeOutbox() {
  std::string out;
  // The swap leaves outbox_ empty for the frames that follow.
  out.swap(outbox_);
  return out;
}

void Core::Receive(std::string_view bytes) {
  while (!bytes.empty() && !Ended()) {
    if (payloadLeft_ > 0) {
      size_t n = size_t(std::min<uint64_t>(payloadLeft_, bytes.size()));
      onPayload(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    // A header may arrive over several calls. header_ collects bytes until it has kHeaderBytes,
    // for example 5 bytes from one call and 7 from the next.
    size_t need = kHeaderBytes - header_.size();
    size_t n = std::min(need, bytes.size());
    header_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (header_.size() < kHeaderBytes) return;
    auto h = DecodeHeader(header_);
    // Cleared before the result is checked, so the next header starts empty whatever happens.
    header_.clear();
    if (!h) {
      fail(h.error().Message());
      return;
    }
    onHeader(*h);
  }
}

void Core::discard(Stream& s) {
  // Only the unread part, from recvHead on, was counted in buffered_.
  buffered_ -= s.recv.size() - s.recvHead;
  s.recv.clear();
  s.recvHead = 0;
}

void Core::onFlags(Stream& s, uint16_t flags) {
  if (flags & kFin) s.remoteFin = true;
  if (flags & kRst) {
    s.reset = true;
    discard(s);
  }
}

void Core::onHeader(const Header& h) {
  switch (h.type) {
    case Type::kPing:
      // A ping with SYN is answered with ACK and the same length value. Ping replies to our own
      // pings are ignored.
      if (h.flags & kSyn) queue(Type::kPing, kAck, 0, h.length);
      return;
    case Type::kGoAway:
      // GoAway is only noted. Existing streams are left as they are.
      peerGoAway_ = true;
      return;
    case Type::kData:
    case Type::kWindowUpdate:
      break;
  }
  bool data = h.type == Type::kData;
  // Stream 0 is never looked up, so frames for it fall into the unknown-stream path.
  auto it = h.stream == 0 ? streams_.end() : streams_.find(h.stream);
  if (h.flags & kSyn) {
    // The server never opens streams; an id of ours named again is a
    // protocol error, any other is refused.
    if (it != streams_.end()) return fail("the server reused stream id " + std::to_string(h.stream));
    // A SYN for an id we don't know is refused with RST. Its data payload is then skipped like
    // that of any unknown stream.
    if (h.stream != 0) queue(Type::kWindowUpdate, kRst, h.stream, 0);
    it = streams_.end();
  }
  if (it == streams_.end()) {
    // Unknown streams (closed, released, never opened): dropped.
    if (data) {
      // payloadStream_ 0 tells onPayload to skip these bytes while still counting them off.
      payloadLeft_ = h.length;
      payloadStream_ = 0;
    }
    return;
  }
  Stream& s = it->second;
  if (!data) {
    // The sum is computed in 64 bits. A window of 4,000,000,000 plus 300,000,000 exceeds
    // UINT32_MAX and fails the session.
    if (uint64_t(s.sendWindow) + h.length > UINT32_MAX) {
      return fail("window update overflows stream " + std::to_string(h.stream));
    }
    s.sendWindow += h.length;
    // Flags on a window update take effect at once, since it has no payload to wait for.
    onFlags(s, h.flags);
    return;
  }
  // The server may send only up to the window we granted. Anything more fails the whole session.
  if (h.length > s.recvWindow) {
    return fail("stream " + std::to_string(h.stream) + " received " + std::to_string(h.length) +
                " bytes beyond its window of " + std::to_string(s.recvWindow));
  }
  s.recvWindow -= h.length;
  payloadLeft_ = h.length;
  // Data after the server's FIN or a reset is not read by anyone.
  payloadStream_ = s.remoteFin || s.reset ? 0 : h.stream;
  payloadFlags_ = h.flags;
  // A zero-length data frame gets no onPayload call, so its flags are applied here.
  if (payloadLeft_ == 0) onFlags(s, h.flags);
}

void Core::onPayload(std::string_view bytes) {
  // payloadLeft_ counts down even for dropped bytes, so the next header is found in the right
  // place.
  payloadLeft_ -= bytes.size();
  auto it = payloadStream_ == 0 ? streams_.end() : streams_.find(payloadStream_);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  // The same lazy compaction as FrameReader: the consumed prefix is erased once it is at least
  // half the buffer.
  if (s.recvHead > 0 && s.recvHead >= s.recv.size() / 2) {
    s.recv.erase(0, s.recvHead);
    s.recvHead = 0;
  }
  s.recv.append(bytes);
  buffered_ += bytes.size();
  // A FIN or RST on a data frame counts once its bytes are in, so a reader
  // never sees the end before the last byte.
  if (payloadLeft_ == 0) onFlags(s, payloadFlags_);
}

core::Result<uint32_t> Core::Open() {
  if (Ended()) return core::Fail("yamux session has ended");
  if (streams_.size() >= limits_.maxStreams) {
    return core::Fail("too many streams open (" + std::to_string(limits_.maxStreams) + ")");
  }
  // Refuses before nextId_ += 2 could wrap past UINT32_MAX.
  if (nextId_ >= UINT32_MAX - 1) return core::Fail("yamux stream ids are used up");
  uint32_t id = nextId_;
  nextId_ += 2;
  streams_.emplace(id, Stream{});
  // A window update with SYN opens the stream and grants kOpeningDelta more bytes of receive
  // window.
  queue(Type::kWindowUpdate, kSyn, id, kOpeningDelta);
  return id;
}

size_t Core::Read(uint32_t id, std::span<char> out) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  Stream& s = it->second;
  size_t n = std::min(out.size(), s.recv.size() - s.recvHead);
  if (n == 0) return 0;
  std::memcpy(out.data(), s.recv.data() + s.recvHead, n);
  s.recvHead += n;
  buffered_ -= n;
  if (s.recvHead == s.recv.size()) {
    s.recv.clear();
    s.recvHead = 0;
  }
  // Read bytes are returned to the server in batches. Once half of kMaxWindow has been consumed, a
  // window update grants them back. None is sent after FIN, reset or the session's end, since no
  // more data should come.
  s.consumed += uint32_t(n);
  if (s.consumed >= kMaxWindow / 2 && !s.remoteFin && !s.reset && !Ended()) {
    queue(Type::kWindowUpdate, 0, id, s.consumed);
    s.recvWindow += s.consumed;
    s.consumed = 0;
  }
  return n;
}

size_t Core::Write(uint32_t id, std::string_view data) {
  auto it = streams_.find(id);
  if (it == streams_.end() || Ended()) return 0;
  Stream& s = it->second;
  if (s.reset || s.localFin) return 0;
  // Writes are partial. The count taken is capped by the data size, the send window and maxWrite,
  // then split into frames of at most maxDataFrame. A 0 return covers unknown, ended, reset and
  // write-closed streams as well as a zero window.
  size_t total = std::min({data.size(), size_t(s.sendWindow), limits_.maxWrite});
  for (size_t done = 0; done < total;) {
    size_t n = std::min(total - done, limits_.maxDataFrame);
    queue(Type::kData, 0, id, uint32_t(n), data.substr(done, n));
    done += n;
  }
  s.sendWindow -= uint32_t(total);
  return total;
}

void Core::CloseWrite(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end() || Ended()) return;
  Stream& s = it->second;
  if (s.localFin || s.reset) return;
  s.localFin = true;
  // FIN travels on a window update with a delta of 0.
  queue(Type::kWindowUpdate, kFin, id, 0);
}

void Core::Reset(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  if (s.reset) return;
  s.reset = true;
  // A local reset drops any unread data. RST goes out only while the session is live.
  discard(s);
  if (!Ended()) queue(Type::kWindowUpdate, kRst, id, 0);
}

void Core::Release(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  // RST is sent unless the stream was already reset or both sides had finished. After erase, late
  // frames for this id are dropped as unknown.
  if (!s.reset && !(s.localFin && s.remoteFin) && !Ended()) queue(Type::kWindowUpdate, kRst, id, 0);
  discard(s);
  streams_.erase(it);
}

std::optional<StreamState> Core::State(uint32_t id) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return std::nullopt;
  const Stream& s = it->second;
  size_t readable = s.recv.size() - s.recvHead;
  bool payloadPending = payloadLeft_ > 0 && payloadStream_ == id;
  return StreamState{
      .readable = readable,
      .eof = s.remoteFin && readable == 0 && !payloadPending,
      .reset = s.reset,
      .writeClosed = s.localFin,
      .sendWindow = s.sendWindow,
  };
}

}  // namespace connecttunnel::yamux
