/*
 * Unit tests for the websocket helpers and FrameReader, using frames built by hand. serverFrame
 * builds unmasked frames with the same length forms as ClientFrame, taking the whole first byte
 * from the test so FIN, reserved bits and opcode can be set freely. events drains Next until it
 * reports nothing ready, and fails the test on any error. Streamed-data tests feed the wire in
 * pieces of several sizes so headers and payloads split across Feed calls.
 */
#include "connecttunnel/websocket.h"

#include <gtest/gtest.h>

#include <vector>

namespace connecttunnel::websocket {
namespace {

// A server frame: never masked.
std::string serverFrame(uint8_t first, std::string_view payload) {
  std::string f(1, char(first));
  uint64_t n = payload.size();
  if (n < 126) {
    // No mask bit in the second byte, as a server must send.
    f += char(n);
  } else if (n <= 0xffff) {
    f += char(126);
    f += char(n >> 8);
    f += char(n & 0xff);
  } else {
    f += char(127);
    for (int s = 56; s >= 0; s -= 8) f += char((n >> s) & 0xff);
  }
  return f + std::string(payload);
}

using Kind = FrameReader::Event::Kind;

std::vector<FrameReader::Event> events(FrameReader& r) {
  std::vector<FrameReader::Event> out;
  for (;;) {
    auto e = r.Next();
    EXPECT_TRUE(e) << e.error().Text();
    // Stops on an error too, after EXPECT_TRUE has recorded it.
    if (!e || !*e) return out;
    out.push_back(**e);
  }
}

TEST(Websocket, TheUpgradeAsksForTheTunnelPathWithAnOrigin) {
  EXPECT_EQ(UpgradeRequest("t.example:7000", "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /~!frp HTTP/1.1\r\n"
            "Host: t.example:7000\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Origin: http://t.example:7000\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n");
  // The example of RFC 6455.
  EXPECT_EQ(AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto key = NewKey();
  ASSERT_TRUE(key);
  // 16 random bytes always encode to 24 base64 characters.
  EXPECT_EQ(key->size(), 24u);
}

TEST(Websocket, TheAnswerMustBeAnUpgradeForOurKey) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // The lowercase header name, the mixed-case value and the two-token Connection list exercise the
  // case-insensitive name match and list parsing.
  const std::string good =
      "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  EXPECT_TRUE(CheckUpgradeResponse(good, key));
  struct Case {
    const char* name;
    std::string head;
    const char* error;
  };
  // Each case is matched on a piece of its error text. "SSH-2.0-x" has no space, so it fails the
  // HTTP check before any status code is read.
  std::vector<Case> cases = {
      {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", "refused with status 403"},
      {"not http", "SSH-2.0-x\r\n\r\n", "not an HTTP answer"},
      {"no upgrade", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", "upgrade headers"},
      {"wrong accept",
       "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n",
       "wrong Sec-WebSocket-Accept"},
  };
  for (const auto& c : cases) {
    auto r = CheckUpgradeResponse(c.head, key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << c.name << ": " << r.error().Text();
  }
}

TEST(Websocket, ClientFramesAreMasked) {
  std::array<unsigned char, 4> mask{0x37, 0xfa, 0x21, 0x3d};
  // The masked "Hello" of RFC 6455.
  EXPECT_EQ(ClientFrame(Opcode::kText, "Hello", mask), std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  std::string mid = ClientFrame(Opcode::kBinary, std::string(300, 'a'), mask);
  // 300 bytes needs the two-byte length form: marker 126 with the mask bit, then the length.
  EXPECT_EQ(mid.substr(0, 4), std::string("\x82\xfe\x01\x2c", 4));
  std::string big = ClientFrame(Opcode::kBinary, std::string(70000, 'a'), mask);
  EXPECT_EQ(big.substr(0, 10), std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x11\x70", 10));
  // 14 header bytes: 2 fixed, 8 for the length and 4 for the mask.
  EXPECT_EQ(big.size(), 14u + 70000u);
}

TEST(Websocket, TextAndBinaryFramesBothCarryBytesAsTheyArrive) {
  // Not UTF-8, in a text frame: taken as it is.
  std::string bytes("\xff\x00\xfe", 3);
  // Covers non-UTF-8 text, a two-byte length, a ping between data frames, a fragment without FIN
  // followed by its continuation, an empty binary frame that yields no event, and a close.
  std::string wire = serverFrame(0x81, bytes) + serverFrame(0x82, std::string(300, 'b')) + serverFrame(0x89, "hi") +
                     serverFrame(0x02, "frag") + serverFrame(0x80, "ment") + serverFrame(0x82, "") +
                     serverFrame(0x88, "\x03\xe8");
  // Pieces of 1 and 5 bytes split headers and payloads across Feed calls. The whole-wire piece
  // decodes everything in one pass.
  for (size_t piece : {size_t(1), size_t(5), wire.size()}) {
    FrameReader r;
    std::string data;
    std::vector<Kind> control;
    for (size_t at = 0; at < wire.size(); at += piece) {
      r.Feed(std::string_view(wire).substr(at, piece));
      for (auto& e : events(r)) {
        if (e.kind == Kind::kData) {
          data += e.bytes;
        } else {
          control.push_back(e.kind);
          if (e.kind == Kind::kPing) {
            EXPECT_EQ(e.bytes, "hi");
          }
        }
      }
    }
    EXPECT_EQ(data, bytes + std::string(300, 'b') + "fragment") << "piece " << piece;
    // Only the ping and the close appear. The reader itself never answers pings.
    EXPECT_EQ(control, (std::vector<Kind>{Kind::kPing, Kind::kClose})) << "piece " << piece;
  }
}

TEST(Websocket, ProtocolViolationsAreRefused) {
  // Each wire is one frame that must make the first Next fail, before any event comes out.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"masked", std::string("\x82\x81\x00\x00\x00\x00x", 7)},
      {"reserved bits", serverFrame(0xc2, "x")},
      {"unknown opcode", serverFrame(0x83, "x")},
      {"fragmented ping", serverFrame(0x09, "x")},
      {"long ping", serverFrame(0x89, std::string(126, 'p'))},
      {"length top bit", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10)},
  };
  for (const auto& [name, wire] : cases) {
    FrameReader r;
    r.Feed(wire);
    EXPECT_FALSE(r.Next()) << name;
  }
}

TEST(Websocket, AHugeDeclaredFrameIsNeverHeldWhole) {
  FrameReader r;
  std::string head("\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x00", 10);  // 4 GiB
  r.Feed(head + "abc");
  // Data comes out as fed: each Feed produces one event holding just the new bytes, so nothing is
  // buffered toward the declared length.
  auto e = events(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].bytes, "abc");
  r.Feed("def");
  e = events(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].bytes, "def");
}

}  // namespace
}  // namespace connecttunnel::websocket
