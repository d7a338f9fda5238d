#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tokens/crypto.h"
#include "tokens/jwt.h"
#include "tokens/tokens.h"

namespace tokens {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Crypto, KnownVectors) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256Hex("", "").size(), 64u);
  EXPECT_EQ(HexLower(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Crypto, ConstantTimeEqualNeedsSameLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ABC"));
}

TEST(Crypto, Base64URLRoundTripsAndRefusesForeignText) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xfb\xff\x00", 3)}) {
    auto enc = Base64URLEncode(s);
    EXPECT_EQ(enc.find('='), std::string::npos);
    auto dec = Base64URLDecode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, s);
  }
  EXPECT_EQ(Base64URLEncode(std::string("\xfb\xff", 2)), "-_8");
  for (const std::string& bad : std::vector<std::string>{"Zm9v=", "Zg==", "Zm+v", "Zm/v", "Z", "Zm9vY", "Zh", "Zm\n9", std::string("Zm\0v", 4)}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
}

TEST(Tokens, FormatsAndHash) {
  auto api = NewAPIToken();
  auto dev = NewDeviceToken();
  ASSERT_TRUE(api && dev);
  EXPECT_EQ(api->token.size(), 67u);
  EXPECT_EQ(dev->token.size(), 68u);
  EXPECT_TRUE(api->token.starts_with("wk_"));
  EXPECT_TRUE(dev->token.starts_with("wkd_"));
  EXPECT_EQ(api->token.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(dev->token.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(api->hash, Sha256Hex(api->token));  // prefix included
  EXPECT_EQ(dev->hash, HashToken(dev->token));
  EXPECT_NE(NewAPIToken()->token, api->token);
}

std::string makeJWT(std::string_view header, std::string_view claims, std::string_view secret) {
  std::string input = Base64URLEncode(header) + "." + Base64URLEncode(claims);
  return input + "." + Base64URLEncode(HmacSha256(secret, input));
}

TEST(SessionToken, AcceptsOnlyValidHS256WithSubject) {
  const std::string secret = "session-secret";
  const auto now = system_clock::time_point(seconds(1'700'000'000));
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  std::string valid = SignHS256(R"({"sub":"u1","exp":1700000001})", secret);
  std::string parts = valid.substr(0, valid.rfind('.'));

  struct Case {
    const char* name;
    std::string token;
    bool ok;
  } cases[] = {
      {"valid", valid, true},
      {"no exp or nbf", SignHS256(R"({"sub":"u1"})", secret), true},
      {"iat iss aud ignored", SignHS256(R"({"sub":"u1","iat":9999999999,"iss":"x","aud":"y"})", secret), true},
      {"nbf reached", SignHS256(R"({"sub":"u1","nbf":1700000000})", secret), true},
      {"exp reached", SignHS256(R"({"sub":"u1","exp":1700000000})", secret), false},
      {"fractional exp truncated", SignHS256(R"({"sub":"u1","exp":1700000000.9})", secret), false},
      {"nbf future", SignHS256(R"({"sub":"u1","nbf":1700000001})", secret), false},
      {"exp as text", SignHS256(R"({"sub":"u1","exp":"1800000000"})", secret), false},
      {"no sub", SignHS256(R"({"exp":1800000000})", secret), false},
      {"empty sub", SignHS256(R"({"sub":""})", secret), false},
      {"numeric sub", SignHS256(R"({"sub":42})", secret), false},
      {"wrong secret", SignHS256(R"({"sub":"u1"})", "other"), false},
      {"alg none unsigned", Base64URLEncode(R"({"alg":"none"})") + "." + Base64URLEncode(R"({"sub":"u1"})") + ".", false},
      {"alg none signed", makeJWT(R"({"alg":"none"})", R"({"sub":"u1"})", secret), false},
      {"alg HS512", makeJWT(R"({"alg":"HS512"})", R"({"sub":"u1"})", secret), false},
      {"alg hs256 lower case", makeJWT(R"({"alg":"hs256"})", R"({"sub":"u1"})", secret), false},
      {"no alg", makeJWT(R"({"typ":"JWT"})", R"({"sub":"u1"})", secret), false},
      {"claims not object", makeJWT(hs256, R"(["u1"])", secret), false},
      {"claims not JSON", makeJWT(hs256, "sub=u1", secret), false},
      {"header not JSON", makeJWT("HS256", R"({"sub":"u1"})", secret), false},
      {"padded signature", valid + "=", false},
      {"signature cut", valid.substr(0, valid.size() - 1), false},
      {"signature missing", parts + ".", false},
      {"two segments", parts, false},
      {"four segments", valid + ".x", false},
      {"empty", "", false},
      {"dots only", "..", false},
  };
  for (const auto& tc : cases) {
    auto got = VerifySessionToken(tc.token, secret, now);
    EXPECT_EQ(bool(got), tc.ok) << tc.name << (got ? "" : ": " + got.error().Text());
    if (got) {
      EXPECT_EQ(*got, "u1") << tc.name;
    }
  }
}

}  // namespace
}  // namespace tokens
