/*
 * Checks the format and hash of fresh tokens, then runs VerifySessionToken over a table of tokens
 * at one fixed instant. Tokens with a normal header come from SignHS256; those with another header
 * are built by makeJWT under the same secret, so they fail only because of their header. Every
 * accepted token must yield the subject "u1", and each failure is reported with the verifier's
 * error text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto/primitives.h"
#include "tokens/jwt.h"
#include "tokens/tokens.h"

namespace tokens {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Tokens, FormatsAndHash) {
  auto api = NewAPIToken();
  auto dev = NewDeviceToken();
  ASSERT_TRUE(api && dev);
  // 3 prefix characters plus 64 hex digits make 67; the device prefix has 4, making 68.
  EXPECT_EQ(api->token.size(), 67u);
  EXPECT_EQ(dev->token.size(), 68u);
  EXPECT_TRUE(api->token.starts_with("wk_"));
  EXPECT_TRUE(dev->token.starts_with("wkd_"));
  EXPECT_EQ(api->token.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(dev->token.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  // The hash is taken over the whole token, prefix included.
  EXPECT_EQ(api->hash, crypto::Sha256Hex(api->token));  // prefix included
  EXPECT_EQ(dev->hash, HashToken(dev->token));
  // Two fresh tokens must differ.
  EXPECT_NE(NewAPIToken()->token, api->token);
}

// Builds a token under any header, which SignHS256 cannot since its header is fixed.
std::string makeJWT(std::string_view header, std::string_view claims, std::string_view secret) {
  std::string input = crypto::Base64URLEncode(header) + "." + crypto::Base64URLEncode(claims);
  return input + "." + crypto::Base64URLEncode(crypto::HmacSha256(secret, input));
}

TEST(SessionToken, AcceptsOnlyValidHS256WithSubject) {
  const std::string secret = "session-secret";
  // Now is 1700000000: an exp of 1700000001 is still valid, an exp equal to now is expired, and an
  // nbf equal to now is accepted.
  const auto now = system_clock::time_point(seconds(1'700'000'000));
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  std::string valid = SignHS256(R"({"sub":"u1","exp":1700000001})", secret);
  // The encoded header and claims without the signature, used to build tokens with a missing
  // signature or too few segments.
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
      {"alg none unsigned", crypto::Base64URLEncode(R"({"alg":"none"})") + "." + crypto::Base64URLEncode(R"({"sub":"u1"})") + ".", false},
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
      // All accepted tokens carry "u1" as their subject.
      EXPECT_EQ(*got, "u1") << tc.name;
    }
  }
}

}  // namespace
}  // namespace tokens
