/*
 * Tests the web push helpers. Encryption is checked against the standard's worked example, using a
 * fixed seed so the whole body can be compared. Other tests check the refusal of malformed keys
 * and oversized payloads, the extraction of an endpoint's origin, and the layout and claims of the
 * VAPID header.
 */
#include "service/webpush.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "crypto/p256.h"
#include "crypto/primitives.h"

namespace service::webpush {
namespace {

// Decodes base64url test data. A failed decode yields "?", which then shows up as a mismatch
// instead of an exception.
std::string b64(std::string_view text) { return crypto::Base64URLDecode(text).value_or("?"); }

// The worked example of the web push encryption standard (RFC 8291, appendix A).
TEST(WebPush, EncryptsTheStandardsExample) {
  // The fixed key and salt make the output deterministic, so the whole encrypted body can be
  // matched byte for byte.
  EncryptionSeed seed{b64("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw"), b64("DGv6ra1nlYgDCS1FRnbzlw")};
  auto body = Encrypt("When I grow up, I want to be a watermelon",
                      "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4",
                      "BTBZMqHH6r4Tts7J_aSIgg", seed);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(crypto::Base64URLEncode(*body),
            "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6P"
            "Bru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
}

TEST(WebPush, RefusesBadKeysAndOversizedMessages) {
  auto ua = crypto::GenerateP256KeyPair();
  ASSERT_TRUE(ua);
  std::string p256dh = crypto::Base64URLEncode(ua->publicKey);
  // Sixteen bytes is the only auth secret size that Encrypt accepts.
  std::string auth = crypto::Base64URLEncode(std::string(16, 'a'));
  EXPECT_TRUE(Encrypt("hi", p256dh, auth));
  EXPECT_TRUE(Encrypt("hi", p256dh, auth + "==")) << "padded keys are accepted";
  // 4096 - 17 = 4079 bytes of text, plus the delimiter byte and the 16-byte tag, fill the record
  // exactly.
  EXPECT_TRUE(Encrypt(std::string(4096 - 17, 'x'), p256dh, auth)) << "exactly one full record";
  // The cases are a payload one byte over the record, text that is not base64url, a public point
  // cut to 64 bytes, a 5-byte auth secret and an auth that does not decode.
  struct Case {
    std::string text, p256dh, auth;
  } cases[] = {
      {std::string(4096 - 16, 'x'), p256dh, auth},
      {"hi", "not base64!", auth},
      {"hi", crypto::Base64URLEncode(ua->publicKey.substr(0, 64)), auth},
      {"hi", p256dh, crypto::Base64URLEncode("short")},
      {"hi", p256dh, "***"},
  };
  for (const auto& c : cases) EXPECT_FALSE(Encrypt(c.text, c.p256dh, c.auth)) << c.p256dh << " " << c.auth;
}

TEST(WebPush, AudienceIsTheEndpointsOrigin) {
  struct Case {
    std::string endpoint, audience;
  } cases[] = {
      {"https://fcm.googleapis.com/fcm/send/abc:def", "https://fcm.googleapis.com"},
      {"https://updates.push.services.mozilla.com/wpush/v2/gAAA?x=1", "https://updates.push.services.mozilla.com"},
      {"https://127.0.0.1:8443/push/1", "https://127.0.0.1:8443"},
      {"http://push.example/1", ""},
      {"ftp://push.example/1", ""},
      {"https:///nohost", ""},
      {"/relative", ""},
      {"", ""},
  };
  // A refused endpoint yields "" through value_or, so each rejecting case expects the empty
  // string.
  for (const auto& c : cases) {
    auto aud = Audience(c.endpoint);
    EXPECT_EQ(aud.value_or(""), c.audience) << c.endpoint;
  }
}

TEST(WebPush, VapidTokenCarriesTheClaims) {
  auto keys = crypto::GenerateP256KeyPair();
  ASSERT_TRUE(keys);
  std::string pub = crypto::Base64URLEncode(keys->publicKey);
  auto now = core::ParseRfc3339("2026-12-15T06:00:00Z");
  ASSERT_TRUE(now);
  auto header = VapidAuthorization("https://push.example", "mailto:push@wanderkin.app",
                                   crypto::Base64URLEncode(keys->privateKey), pub, *now);
  ASSERT_TRUE(header) << header.error().Text();
  ASSERT_TRUE(header->starts_with("vapid t="));
  auto comma = header->find(", k=");
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(header->substr(comma + 4), pub);
  // Offset 8 skips "vapid t=", and the token runs up to ", k=".
  std::string jwt = header->substr(8, comma - 8);
  auto dot1 = jwt.find('.');
  auto dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  auto head = boost::json::parse(b64(jwt.substr(0, dot1)));
  EXPECT_EQ(head.at("alg"), "ES256");
  auto claims = boost::json::parse(b64(jwt.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(claims.at("aud"), "https://push.example");
  EXPECT_EQ(claims.at("sub"), "mailto:push@wanderkin.app");
  // exp is `now` in whole seconds plus 12 * 3600 = 43200.
  EXPECT_EQ(claims.at("exp").to_number<std::int64_t>(), now->UnixMicros() / 1000000 + 12 * 3600);
  // An ES256 signature is the two 32-byte values r and s side by side, 64 bytes in all.
  EXPECT_EQ(b64(jwt.substr(dot2 + 1)).size(), 64u);

  // An empty private key cannot be decoded into a signing key, so the header is refused.
  EXPECT_FALSE(VapidAuthorization("https://push.example", "mailto:x", "", pub, *now)) << "no private key";
}

}  // namespace
}  // namespace service::webpush
