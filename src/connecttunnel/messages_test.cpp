/*
 * Tests the message layer. It checks the exact wire bytes of an empty Ping and the JSON that Login
 * and NewProxy produce, with key order kept and empty fields left out. It round-trips one of every
 * message through FrameDecoder, fed in pieces of 1, 7 and all bytes. It also checks that bad
 * headers are refused at once and for good, that bodies are read leniently but with type checks,
 * and that bytes after a frame are handed back.
 */
#include "connecttunnel/messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "connecttunnel/auth.h"

namespace connecttunnel {
namespace {

// Builds only the 9-byte header with its length big-endian, so a test can announce any length
// without supplying a body.
std::string header(char type, uint64_t length) {
  std::string h(1, type);
  for (int shift = 56; shift >= 0; shift -= 8) h += char((length >> shift) & 0xff);
  return h;
}

// Collects every frame that is ready. An error fails the test and stops collecting.
std::vector<Frame> cutAll(FrameDecoder& d) {
  std::vector<Frame> out;
  for (;;) {
    auto next = d.Next();
    EXPECT_TRUE(next) << next.error().Text();
    if (!next || !*next) return out;
    out.push_back(**next);
  }
}

TEST(Messages, AnEmptyPingIsItsDocumentedBytes) {
  // Eleven bytes: the 9-byte header and the two-byte body that an all-empty Ping serializes to,
  // since every field is left out.
  std::string want("\x68\x00\x00\x00\x00\x00\x00\x00\x02\x7B\x7D", 11);
  EXPECT_EQ(Encode(Ping{}), want);
}

TEST(Messages, PrivilegeKeyIsTheMd5OfTokenAndTimestamp) {
  EXPECT_EQ(PrivilegeKey("", 1700000000), "24920decf83f6960b80f737a28eeafc1");
  EXPECT_NE(PrivilegeKey("t", 1700000000), PrivilegeKey("", 1700000000));
}

TEST(Messages, LoginCarriesTheTokenInItsMetadataAndLeavesEmptyFieldsOut) {
  Login login{.version = "0.62.1", .os = "linux", .arch = "amd64", .privilegeKey = "abc", .timestamp = 1700000000,
              .metas = {{"wanderkin_tunnel_token", "tok"}}, .poolCount = 1};
  Frame f = ToFrame(login);
  EXPECT_EQ(f.type, 'o');
  // Keys appear in Shape order. hostname, user and run_id are absent because they are empty.
  EXPECT_EQ(f.body,
            R"({"version":"0.62.1","os":"linux","arch":"amd64","privilege_key":"abc","timestamp":1700000000,)"
            R"("metas":{"wanderkin_tunnel_token":"tok"},"pool_count":1})");
  EXPECT_EQ(ToFrame(NewProxy{.proxyName = "abc", .proxyType = "http", .subdomain = "abc"}).body,
            R"({"proxy_name":"abc","proxy_type":"http","subdomain":"abc"})");
}

TEST(Messages, EveryMessageSurvivesARoundTripInAnyPieces) {
  // The values hit edge cases: a negative timestamp, a metas entry with an empty value, a port of
  // 65535, an empty error string, and fields left unset that must come back empty.
  std::vector<Message> all = {
      Login{.version = "0.62.1", .hostname = "h", .os = "linux", .arch = "arm64", .user = "u", .privilegeKey = "k",
            .timestamp = -5, .runId = "r", .metas = {{"a", "b"}, {"c", ""}}, .poolCount = 3},
      LoginResp{.version = "0.62.1", .runId = "run", .error = ""},
      NewProxy{.proxyName = "p", .proxyType = "http", .subdomain = "s"},
      NewProxyResp{.proxyName = "p", .remoteAddr = "s.example:8080", .error = "proxy [p] already exists"},
      CloseProxy{.proxyName = "p"},
      NewWorkConn{.runId = "run", .privilegeKey = "k", .timestamp = 1700000000},
      ReqWorkConn{},
      StartWorkConn{.proxyName = "p", .srcAddr = "1.2.3.4", .dstAddr = "5.6.7.8", .srcPort = 65535, .dstPort = 80},
      Ping{.privilegeKey = "k", .timestamp = 1},
      Pong{.error = "bad"},
  };
  std::string wire;
  for (const auto& m : all) wire += Encode(m);
  // A piece of 1 splits every header. A piece of 7 cuts headers and bodies at shifting offsets.
  // The whole wire delivers all frames in one Feed.
  for (size_t piece : {size_t(1), size_t(7), wire.size()}) {
    FrameDecoder d;
    std::vector<Frame> frames;
    for (size_t at = 0; at < wire.size(); at += piece) {
      d.Feed(std::string_view(wire).substr(at, piece));
      for (auto& f : cutAll(d)) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), all.size()) << "piece " << piece;
    for (size_t i = 0; i < all.size(); ++i) {
      auto got = Decode(frames[i]);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, all[i]) << "message " << i;
    }
    // Nothing is left buffered, so no bytes were dropped or held back across pieces.
    EXPECT_EQ(d.Buffered(), 0u);
  }
}

TEST(Messages, TheDecoderRefusesBadHeadersAsSoonAsTheyArrive) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Each case is a header alone or with a tiny body, so the error must come from the header. 1 <<
  // 40 gives a length far over the limit with no bytes behind it, and all ones reads as a negative
  // signed length.
  std::vector<Case> cases = {
      {"over the limit", header('h', 10241), "message length 10241 is over the limit of 10240 bytes"},
      {"huge", header('h', uint64_t(1) << 40), "is over the limit"},
      {"negative", header('h', ~uint64_t(0)), "message length is negative"},
      {"unknown type", header('z', 2) + "{}", "unknown message type 0x7a"},
      {"zero type", header('\0', 2) + "{}", "unknown message type 0x00"},
  };
  for (const auto& c : cases) {
    FrameDecoder d;
    d.Feed(c.bytes);
    auto next = d.Next();
    ASSERT_FALSE(next) << c.name;
    EXPECT_NE(next.error().Text().find(c.error), std::string::npos) << c.name << ": " << next.error().Text();
    // It stays failed, whatever follows.
    d.Feed(Encode(Ping{}));
    EXPECT_FALSE(d.Next()) << c.name;
  }
  // The limit itself is fine.
  FrameDecoder d;
  // A header announcing exactly kMaxBodyBytes is accepted and then waits for its body, so Next
  // gives an empty optional, not an error.
  d.Feed(header('h', 10240));
  auto next = d.Next();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
}

TEST(Messages, BodiesAreReadAsTheServerWritesThem) {
  struct Case {
    const char* name;
    char type;
    const char* body;
    std::optional<Message> want;  // nullopt: refused
  };
  // The cases follow the decoding rules. Keys match without regard to case, and an exact key wins
  // over a case-insensitive one. Unknown keys and nulls are ignored, and ports and timestamps must
  // be integers in range. Bodies that are not JSON objects are refused. With dst_port 0 equal to
  // the default, only srcPort appears in the expected value.
  std::vector<Case> cases = {
      {"keys in any case", '1', R"({"Run_ID":"r","ERROR":"e"})", LoginResp{.runId = "r", .error = "e"}},
      {"exact key first", '1', R"({"RUN_ID":"x","run_id":"r"})", LoginResp{.runId = "r"}},
      {"unknown keys ignored", '4', R"({"other":[1,2],"error":""})", Pong{}},
      {"null is empty", '2', R"({"proxy_name":null})", NewProxyResp{}},
      {"ports in range", 's', R"({"src_port":65535,"dst_port":0})", StartWorkConn{.srcPort = 65535}},
      {"empty request", 'r', "{}", ReqWorkConn{}},
      {"port out of range", 's', R"({"src_port":65536})", std::nullopt},
      {"negative port", 's', R"({"src_port":-1})", std::nullopt},
      {"fractional timestamp", 'h', R"({"timestamp":1.5})", std::nullopt},
      {"timestamp beyond int64", 'h', R"({"timestamp":18446744073709551615})", std::nullopt},
      {"number for text", '1', R"({"run_id":5})", std::nullopt},
      {"metas not text", 'o', R"({"metas":{"a":1}})", std::nullopt},
      {"not an object", '4', R"(["error"])", std::nullopt},
      {"not JSON", '4', R"({"error":)", std::nullopt},
      {"empty body", '4', "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Frames are built directly, without FrameDecoder, so only Decode is under test.
    auto got = Decode(Frame{c.type, c.body});
    if (!c.want) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

TEST(Messages, TheRestAfterAFrameIsHandedBack) {
  FrameDecoder d;
  // Plain request bytes follow the frame in the same Feed, as data that comes after the last
  // control frame on a stream would.
  d.Feed(Encode(StartWorkConn{.proxyName = "p"}) + "GET / HTTP/1.1\r\n");
  auto f = d.Next();
  ASSERT_TRUE(f && *f);
  // TakeRest returns exactly the bytes past the cut frame and leaves the decoder empty.
  EXPECT_EQ(d.TakeRest(), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(d.Buffered(), 0u);
}

}  // namespace
}  // namespace connecttunnel
