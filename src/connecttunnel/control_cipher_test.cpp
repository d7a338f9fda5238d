/*
 * Tests the control-stream cipher. It checks key derivation for length and token sensitivity, and
 * checks AES-128-CFB128 against a standard vector fed in uneven pieces. It checks that a
 * ControlWriter puts one random IV in front and keeps a single cipher state across frames. It also
 * checks that a ControlReader, fed in any chunk size, yields the plain login answer and then
 * decrypts the rest once StartDecrypting is called right after that frame. Small helpers convert
 * hex both ways and pull every ready frame out of a reader.
 */
#include "connecttunnel/control_cipher.h"

#include <gtest/gtest.h>

#include <vector>

namespace connecttunnel {
namespace {

// Reads two hex digits per byte. A trailing odd digit is dropped, because the loop needs i + 1
// inside the string, and a pair that is not hex makes std::stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}
// Lowercase, high nibble first, so byte 0x3b becomes "3b". The expected strings below are in this
// form.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// Pulls frames until the reader has no whole frame left. An error is recorded as a test failure
// and ends the list early.
std::vector<Frame> drain(ControlReader& r) {
  std::vector<Frame> out;
  for (;;) {
    auto next = r.Next();
    EXPECT_TRUE(next) << next.error().Text();
    if (!next || !*next) return out;
    out.push_back(**next);
  }
}

TEST(ControlCipher, TheKeyForTheEmptyTokenIsTheDocumentedOne) {
  EXPECT_EQ(hex(ControlKey("")), "cdc9dc4c472c37331281df4c232a8407");
  EXPECT_EQ(ControlKey("").size(), kCipherKeyBytes);
  // A different token must give a different key, not just a key of the right length.
  EXPECT_NE(ControlKey("x"), ControlKey(""));
}

// The published AES-128 CFB128 vector: 128-bit feedback, not 8-bit.
TEST(ControlCipher, CfbMatchesTheStandardVector) {
  // Key and IV are given as hex so the cipher sees exactly the standard's bytes. Make returns a
  // Result that must be checked before use.
  auto enc = CfbCipher::Make(unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("000102030405060708090a0b0c0d0e0f"),
                             CfbCipher::Mode::kEncrypt);
  ASSERT_TRUE(enc);
  std::string plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // In uneven pieces: the state carries over.
  std::string out = enc->Apply(plain.substr(0, 5));
  // Pieces of 5, 20 and 7 bytes: the cuts fall inside the first and second 16-byte blocks, so a
  // cipher that restarted on each Apply call would give different output.
  out += enc->Apply(plain.substr(5, 20));
  out += enc->Apply(plain.substr(25));
  EXPECT_EQ(hex(out), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b");
  auto dec = CfbCipher::Make(unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("000102030405060708090a0b0c0d0e0f"),
                             CfbCipher::Mode::kDecrypt);
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->Apply(out), plain);
  // Make fails on a 5-byte key.
  EXPECT_FALSE(CfbCipher::Make("short", unhex("000102030405060708090a0b0c0d0e0f"), CfbCipher::Mode::kEncrypt));
}

TEST(ControlCipher, OneCipherStateRunsAcrossMessagesWithTheIvInFront) {
  std::string key = ControlKey("");
  ControlWriter w;
  ASSERT_TRUE(w.StartEncrypting(key));
  std::vector<Message> sent = {NewProxy{.proxyName = "a", .proxyType = "http", .subdomain = "a"}, Ping{.timestamp = 7},
                               CloseProxy{.proxyName = "a"}};
  std::string wire;
  for (const auto& m : sent) wire += w.Write(ToFrame(m));

  std::string plain;
  for (const auto& m : sent) plain += Encode(m);
  // The total overhead is only kCipherIvBytes. The IV goes in front of the first frame only, and
  // CFB adds no padding.
  ASSERT_EQ(wire.size(), kCipherIvBytes + plain.size());
  std::string iv = wire.substr(0, kCipherIvBytes);
  // The same bytes as one cipher over all messages, not one per message.
  auto whole = CfbCipher::Make(key, iv, CfbCipher::Mode::kEncrypt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(wire.substr(kCipherIvBytes), whole->Apply(plain));
  // A cipher restarted at the second message's offset gives different bytes, so the writer does
  // not reset its state per frame.
  auto fresh = CfbCipher::Make(key, iv, CfbCipher::Mode::kEncrypt);
  std::string second = Encode(sent[1]);
  EXPECT_NE(wire.substr(kCipherIvBytes + Encode(sent[0]).size(), second.size()), fresh->Apply(second));

  // A second writer picks its own IV.
  ControlWriter other;
  ASSERT_TRUE(other.StartEncrypting(key));
  // Two writers with the same key must not share an IV; only the 16-byte prefixes are compared.
  EXPECT_NE(other.Write(ToFrame(sent[0])).substr(0, kCipherIvBytes), iv);
}

TEST(ControlCipher, TheReaderSwitchesAfterTheLoginAnswerEvenWithinOnePiece) {
  std::string key = ControlKey("");
  ControlWriter server;
  // The login answer is written before StartEncrypting, so it goes out in the clear and the
  // server's IV follows it directly.
  std::string wire = server.Write(ToFrame(LoginResp{.runId = "r"}));
  ASSERT_TRUE(server.StartEncrypting(key));
  std::vector<Message> later = {ReqWorkConn{}, NewProxyResp{.proxyName = "a", .remoteAddr = "a.example"},
                                Pong{}};
  for (const auto& m : later) wire += server.Write(ToFrame(m));

  // Piece sizes are 1, 3 and the whole wire. With the whole wire, the plain LoginResp and all the
  // cipher text arrive in one Feed, so the reader must not decode past the first frame before the
  // switch.
  for (size_t piece : {size_t(1), size_t(3), wire.size()}) {
    ControlReader r;
    std::vector<Frame> frames;
    bool switched = false;
    for (size_t at = 0; at < wire.size(); at += piece) {
      r.Feed(std::string_view(wire).substr(at, piece));
      if (!switched) {
        // One frame only: what follows the login answer is cipher text.
        auto first = r.Next();
        ASSERT_TRUE(first);
        // Not enough bytes for the login answer yet, so feed more before switching.
        if (!*first) continue;
        frames.push_back(**first);
        switched = true;
        r.StartDecrypting(key);
      }
      // After the switch, every frame comes from decrypted bytes, including any cipher text that
      // arrived in the same piece as the login answer.
      for (auto& f : drain(r)) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 1 + later.size()) << "piece " << piece;
    EXPECT_EQ(Decode(frames[0]).value(), Message(LoginResp{.runId = "r"}));
    for (size_t i = 0; i < later.size(); ++i) EXPECT_EQ(Decode(frames[i + 1]).value(), later[i]);
  }
}

}  // namespace
}  // namespace connecttunnel
