/*
 * Tests for the P-256 wrappers. Two fresh key pairs must derive the same ECDH secret from either
 * side, malformed points and scalars must be refused, and HKDF and AES-GCM must reproduce
 * published test vectors.
 */
#include "crypto/p256.h"

#include <gtest/gtest.h>

#include "crypto/primitives.h"

namespace crypto {
namespace {

// A decoding failure yields "?", so a bad literal makes the vector test fail instead of throwing.
std::string b64(std::string_view text) { return Base64URLDecode(text).value_or("?"); }

TEST(P256, BothSidesOfAnExchangeAgree) {
  auto a = GenerateP256KeyPair();
  auto b = GenerateP256KeyPair();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->privateKey.size(), kP256PrivateKeySize);
  ASSERT_EQ(a->publicKey.size(), kP256PublicKeySize);
  EXPECT_EQ(a->publicKey[0], '\x04');
  auto ab = P256SharedSecret(a->privateKey, b->publicKey);
  auto ba = P256SharedSecret(b->privateKey, a->publicKey);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(ab->size(), 32u);
  EXPECT_EQ(*ab, *ba);
}

TEST(P256, RefusesMalformedKeys) {
  auto a = GenerateP256KeyPair();
  ASSERT_TRUE(a);
  std::string offCurve = a->publicKey;
  // Changes one bit of Y while X stays the same, giving a point the curve check must reject.
  offCurve[64] ^= 1;
  // The 33-byte prefix fails the size check. The 65 zero bytes fail the 0x04 prefix check.
  for (const std::string& bad : {offCurve, a->publicKey.substr(0, 33), std::string(65, '\0')}) {
    EXPECT_FALSE(P256SharedSecret(a->privateKey, bad)) << HexLower(bad);
  }
  EXPECT_FALSE(P256PublicKey(std::string(32, '\0'))) << "zero scalar";
  EXPECT_FALSE(P256PublicKey(std::string(32, '\xff'))) << "scalar above the group order";
  // "short" is five bytes, so the size check that privateKeyOf reaches through P256PublicKey
  // refuses it.
  EXPECT_FALSE(SignES256("short", "message"));
}

TEST(P256, HkdfMatchesRfc5869) {
  // RFC 5869 test case 1.
  std::string ikm(22, '\x0b');
  std::string salt = b64("AAECAwQFBgcICQoLDA");
  std::string info = b64("8PHy8_T19vf4-Q");
  auto okm = HkdfSha256(salt, ikm, info, 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(HexLower(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(P256, AesGcmAppendsTheTag) {
  // NIST GCM test case 2: 16 zero bytes under a zero key and nonce.
  auto sealed = Aes128GcmSeal(std::string(16, '\0'), std::string(12, '\0'), std::string(16, '\0'));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(HexLower(*sealed), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
  // A 15-byte key fails the size check before any OpenSSL call.
  EXPECT_FALSE(Aes128GcmSeal(std::string(15, '\0'), std::string(12, '\0'), "x"));
}

}  // namespace
}  // namespace crypto
