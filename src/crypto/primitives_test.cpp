/*
 * Checks the primitives against fixed reference outputs and the SipHash fallback for a short key.
 * It also covers ConstantTimeEqual on length and byte differences, base64url round trips, and the
 * texts base64url decoding must refuse.
 */
#include "crypto/primitives.h"

#include <gtest/gtest.h>

#include <string>

namespace crypto {
namespace {

TEST(Crypto, KnownVectors) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256Hex("", "").size(), 64u);
  EXPECT_EQ(HexLower(std::string("\x00\xff\x10", 3)), "00ff10");
  // SipHash-2-4-128 reference vectors: key 00..0f, messages 00..(n-1).
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  EXPECT_EQ(HexLower(SipHash128(key, "")), "a3817f04ba25a8e66df67214c7550293");
  EXPECT_EQ(HexLower(SipHash128(key, std::string("\x00\x01\x02", 3))), "9c70b60c5267a94e5f33b6b02985ed51");
  // A 5-byte key cannot be used by SipHash, so the result must equal truncated HMAC-SHA256.
  EXPECT_EQ(SipHash128("short", "x"), HmacSha256("short", "x").substr(0, 16));
}

TEST(Crypto, ConstantTimeEqualNeedsSameLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ABC"));
}

TEST(Crypto, Base64URLRoundTripsAndRefusesForeignText) {
  // Lengths 0 to 6 cover every remainder mod 3, and the last input encodes using both URL-safe
  // characters.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xfb\xff\x00", 3)}) {
    auto enc = Base64URLEncode(s);
    EXPECT_EQ(enc.find('='), std::string::npos);
    auto dec = Base64URLDecode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, s);
  }
  EXPECT_EQ(Base64URLEncode(std::string("\xfb\xff", 2)), "-_8");
  // The refused texts cover padding, the standard '+' and '/' characters, a 4k+1 length, nonzero
  // leftover bits ("Zh"), a newline and a NUL.
  for (const std::string& bad : std::vector<std::string>{"Zm9v=", "Zg==", "Zm+v", "Zm/v", "Z", "Zm9vY", "Zh", "Zm\n9", std::string("Zm\0v", 4)}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
}

}  // namespace
}  // namespace crypto
