/*
 * Tests the yamux Core alone, with no transport. Frames are built as bytes with frame and fed
 * through Receive. What the core would send is taken from TakeOutbox and split into headers by
 * framesOf. Opened gives a core with one stream the server acknowledged with a zero delta, so its
 * send window is kInitialWindow and its receive window kMaxWindow. The cases cover ids, both
 * windows, FIN and RST ordering, pings, unknown and server-opened streams, malformed headers and
 * the stream limit.
 */
#include "connecttunnel/yamux.h"

#include <gtest/gtest.h>

#include <vector>

namespace connecttunnel::yamux {
namespace {

std::string frame(Type type, uint16_t flags, uint32_t stream, uint32_t length, std::string_view payload = {}) {
  return EncodeHeader({type, flags, stream, length}) + std::string(payload);
}

// The frames in an outbox; data payloads are skipped over.
std::vector<Header> framesOf(std::string_view out) {
  std::vector<Header> hs;
  while (out.size() >= kHeaderBytes) {
    auto h = DecodeHeader(out.substr(0, kHeaderBytes));
    EXPECT_TRUE(h);
    if (!h) break;
    hs.push_back(*h);
    // Skips the payload of data frames only, so a truncated payload leaves bytes over and the
    // final empty check fails.
    out.remove_prefix(kHeaderBytes + (h->type == Type::kData ? h->length : 0));
  }
  EXPECT_TRUE(out.empty());
  return hs;
}

std::string readAll(Core& c, uint32_t id) {
  std::string out;
  char buf[4096];
  while (size_t n = c.Read(id, buf)) out.append(buf, n);
  return out;
}

// A core with one stream the server has acknowledged.
struct Opened {
  Core core;
  uint32_t id = 0;
  Opened(Limits limits = {}) : core(limits) {
    id = core.Open().value();
    core.TakeOutbox();
    core.Receive(frame(Type::kWindowUpdate, kAck, id, 0));
  }
};

TEST(Yamux, StreamsOpenWithOddIdsAndTheOpeningWindowDelta) {
  Core c;
  EXPECT_EQ(c.Open().value(), 1u);
  EXPECT_EQ(c.Open().value(), 3u);
  std::string want("\x00\x01\x00\x01\x00\x00\x00\x01\x00\x5C\x00\x00", 12);
  std::string out = c.TakeOutbox();
  EXPECT_EQ(out.substr(0, 12), want);
  // kMaxWindow minus kInitialWindow: 6291456 - 262144 = 6029312.
  EXPECT_EQ(kOpeningDelta, 6029312u);
  auto hs = framesOf(out);
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[1].stream, 3u);
  EXPECT_EQ(hs[1].flags, kSyn);
}

TEST(Yamux, AWriterStopsAtTheServersWindowAndGoesOnWhenItGrows) {
  Opened o;
  std::string big(400 * 1024, 'x');
  size_t sent = 0;
  while (size_t n = o.core.Write(o.id, std::string_view(big).substr(sent))) sent += n;
  EXPECT_EQ(sent, kInitialWindow);
  EXPECT_EQ(o.core.State(o.id)->sendWindow, 0u);
  size_t payload = 0;
  for (const auto& h : framesOf(o.core.TakeOutbox())) {
    ASSERT_EQ(h.type, Type::kData);
    // Writes are split into frames of at most maxDataFrame, 16384 bytes by default, so 262144
    // bytes take 16 frames.
    EXPECT_LE(h.length, Limits{}.maxDataFrame);
    payload += h.length;
  }
  EXPECT_EQ(payload, kInitialWindow);

  o.core.Receive(frame(Type::kWindowUpdate, 0, o.id, 1000));
  EXPECT_EQ(o.core.Write(o.id, std::string_view(big).substr(sent)), 1000u);
  // Exactly the granted 1000 bytes go out, and then the window is at zero again.
  EXPECT_EQ(o.core.Write(o.id, std::string_view(big).substr(sent + 1000)), 0u);
  // The acknowledgement's own delta counts too.
  Core c;
  uint32_t id = c.Open().value();
  // Here the ACK carries kOpeningDelta, so the window becomes 262144 + 6029312 = 6291456, which is
  // kMaxWindow.
  c.Receive(frame(Type::kWindowUpdate, kAck, id, kOpeningDelta));
  EXPECT_EQ(c.State(id)->sendWindow, kMaxWindow);
}

TEST(Yamux, DataBeyondOurWindowIsAProtocolError) {
  Opened o;
  // Up to the window is fine, in pieces too.
  std::string data(kMaxWindow, 'd');
  std::string wire = frame(Type::kData, 0, o.id, kMaxWindow, data);
  // Fed in 100000-byte pieces that cut through both the header and the payload, since a frame may
  // arrive split anywhere.
  for (size_t at = 0; at < wire.size(); at += 100000) o.core.Receive(std::string_view(wire).substr(at, 100000));
  ASSERT_FALSE(o.core.Failed()) << o.core.Failure();
  EXPECT_EQ(o.core.State(o.id)->readable, kMaxWindow);
  // One byte more, before anything was read, is not.
  o.core.Receive(frame(Type::kData, 0, o.id, 1, "!"));
  EXPECT_TRUE(o.core.Failed());
  EXPECT_NE(o.core.Failure().find("beyond its window"), std::string::npos);
  auto hs = framesOf(o.core.TakeOutbox());
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].type, Type::kGoAway);
  EXPECT_EQ(hs[0].length, uint32_t(GoAwayCode::kProtocolError));
  // Nothing is taken in after that.
  o.core.Receive(frame(Type::kPing, kSyn, 0, 1));
  EXPECT_EQ(o.core.OutboxBytes(), 0u);

  Opened fresh;
  // Only the header is sent. Its length alone exceeds the window, so the core fails before any
  // payload arrives.
  fresh.core.Receive(EncodeHeader({Type::kData, 0, fresh.id, kMaxWindow + 1}));
  EXPECT_TRUE(fresh.core.Failed());
}

TEST(Yamux, ReadingGrantsTheRoomBackOnceHalfTheWindowIsConsumed) {
  Opened o;
  std::string half(kMaxWindow / 2, 'h');
  // One byte short of half, 3145727 bytes, so reading it all must not yet grant room back.
  o.core.Receive(frame(Type::kData, 0, o.id, kMaxWindow / 2 - 1, std::string_view(half).substr(1)));
  EXPECT_EQ(readAll(o.core, o.id).size(), kMaxWindow / 2 - 1);
  EXPECT_EQ(o.core.OutboxBytes(), 0u);
  o.core.Receive(frame(Type::kData, 0, o.id, 1, "h"));
  readAll(o.core, o.id);
  auto hs = framesOf(o.core.TakeOutbox());
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].type, Type::kWindowUpdate);
  EXPECT_EQ(hs[0].length, kMaxWindow / 2);
  // With the room granted back the server may fill the whole window again.
  std::string full(kMaxWindow, 'f');
  o.core.Receive(frame(Type::kData, 0, o.id, kMaxWindow, full));
  EXPECT_FALSE(o.core.Failed());
}

TEST(Yamux, FinComesAfterTheLastByteAndResetDiscards) {
  Opened o;
  std::string wire = frame(Type::kData, kFin, o.id, 5, "hello");
  o.core.Receive(wire.substr(0, 14));
  EXPECT_EQ(readAll(o.core, o.id), "he");
  EXPECT_FALSE(o.core.State(o.id)->eof);
  o.core.Receive(wire.substr(14));
  // The FIN is in, but three bytes are unread, so eof stays false until they are read.
  EXPECT_FALSE(o.core.State(o.id)->eof);
  EXPECT_EQ(readAll(o.core, o.id), "llo");
  EXPECT_TRUE(o.core.State(o.id)->eof);
  EXPECT_EQ(o.core.Buffered(), 0u);
  // Both sides finished: releasing sends nothing more.
  o.core.CloseWrite(o.id);
  auto fin = framesOf(o.core.TakeOutbox());
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].flags, kFin);
  EXPECT_EQ(o.core.Write(o.id, "late"), 0u);
  o.core.Release(o.id);
  EXPECT_EQ(o.core.OutboxBytes(), 0u);
  EXPECT_FALSE(o.core.State(o.id));

  Opened r;
  r.core.Receive(frame(Type::kData, 0, r.id, 3, "abc"));
  EXPECT_EQ(r.core.Buffered(), 3u);
  r.core.Receive(frame(Type::kWindowUpdate, kRst, r.id, 0));
  // RST discards the unread bytes, so the count over all streams drops as well.
  EXPECT_EQ(r.core.Buffered(), 0u);
  EXPECT_TRUE(r.core.State(r.id)->reset);
  EXPECT_EQ(r.core.State(r.id)->readable, 0u);
  EXPECT_EQ(r.core.Write(r.id, "x"), 0u);
  // Released while open: the server is told with RST.
  Opened open;
  open.core.Receive(frame(Type::kData, 0, open.id, 3, "abc"));
  open.core.Release(open.id);
  EXPECT_EQ(open.core.Buffered(), 0u);
  auto rst = framesOf(open.core.TakeOutbox());
  ASSERT_EQ(rst.size(), 1u);
  EXPECT_EQ(rst[0].flags, kRst);
  EXPECT_EQ(open.core.Streams(), 0u);
}

TEST(Yamux, SessionFramesAndStrangers) {
  Opened o;
  // Pings are answered with the same value.
  o.core.Receive(frame(Type::kPing, kSyn, 0, 0xdeadbeef));
  auto pong = framesOf(o.core.TakeOutbox());
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_EQ(pong[0].type, Type::kPing);
  EXPECT_EQ(pong[0].flags, kAck);
  EXPECT_EQ(pong[0].length, 0xdeadbeefu);
  // Data for a stream we do not know is dropped, and what follows is read.
  o.core.Receive(frame(Type::kData, 0, 99, 4, "lost") + frame(Type::kData, 0, o.id, 2, "ok"));
  EXPECT_EQ(readAll(o.core, o.id), "ok");
  EXPECT_FALSE(o.core.Failed());
  // The server does not open streams: refused with RST.
  o.core.Receive(frame(Type::kWindowUpdate, kSyn, 2, 0));
  auto refused = framesOf(o.core.TakeOutbox());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].flags, kRst);
  EXPECT_EQ(refused[0].stream, 2u);
  // Naming one of ours as new is a protocol error.
  o.core.Receive(frame(Type::kWindowUpdate, kSyn, o.id, 0));
  EXPECT_TRUE(o.core.Failed());

  Opened away;
  away.core.Receive(frame(Type::kGoAway, 0, 0, 0));
  EXPECT_TRUE(away.core.PeerWentAway());
  EXPECT_FALSE(away.core.Open());
}

TEST(Yamux, MalformedFramesEndTheSession) {
  // In the window overflow case, stream 1's send window is 262144, so adding 0xffffffff would
  // exceed what a uint32_t holds.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"version", std::string("\x01\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12)},
      {"type", std::string("\x00\x04\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12)},
      {"window overflow", frame(Type::kWindowUpdate, 0, 1, 0xffffffff)},
  };
  for (const auto& [name, bytes] : cases) {
    Opened o;
    o.core.Receive(bytes);
    EXPECT_TRUE(o.core.Failed()) << name;
    EXPECT_TRUE(o.core.Ended()) << name;
  }
}

TEST(Yamux, StreamsAreBounded) {
  Core c(Limits{.maxStreams = 2});
  uint32_t a = c.Open().value();
  ASSERT_TRUE(c.Open());
  auto third = c.Open();
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().Text().find("too many streams"), std::string::npos);
  c.Release(a);
  // Ids keep climbing after a release: 1 and 3 were used, so the next is 5.
  EXPECT_EQ(c.Open().value(), 5u);
}

}  // namespace
}  // namespace connecttunnel::yamux
