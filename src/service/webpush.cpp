/*
 * Builds the two parts of a web push request that need cryptography. Encrypt runs an ECDH exchange
 * between a sender key pair and the subscriber's public point, and mixes the result with the
 * subscriber's auth secret and a salt through two HKDF steps into a content key and a nonce. It
 * then seals the message as one AES-128-GCM record behind the aes128gcm header. The three-argument
 * overload only draws a fresh key pair and salt and hands them to the seeded overload, which does
 * all the work. Audience reduces an endpoint to its origin, and VapidAuthorization signs a
 * short-lived ES256 token for that origin.
 */
#include "service/webpush.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <chrono>

#include "crypto/p256.h"
#include "crypto/primitives.h"

namespace service::webpush {
namespace {

constexpr std::size_t kAuthSecretSize = 16;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kTagSize = 16;
constexpr auto kTokenLifetime = std::chrono::hours(12);

// Decodes a base64url key, naming `what` in the error. When decoding fails, it drops trailing '='
// one at a time and retries, so "abc==" is tried as "abc=" and then as "abc".
core::Result<std::string> decodeKey(std::string_view text, std::string_view what) {
  auto raw = crypto::Base64URLDecode(text);
  // Some browsers pad their keys; the bytes are what matter.
  while (!raw && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    raw = crypto::Base64URLDecode(text);
  }
  if (!raw) return core::Fail(std::string(what) + " is not base64url");
  return std::move(*raw);
}

// The HKDF info labels end in a NUL byte, and a string_view carries no terminator, so the NUL is
// appended explicitly.
std::string withZero(std::string_view label) {
  std::string s(label);
  s.push_back('\0');
  return s;
}

}  // namespace

core::Result<std::string> Encrypt(std::string_view plaintext, std::string_view p256dh, std::string_view auth) {
  auto pair = crypto::GenerateP256KeyPair();
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto salt = crypto::RandomBytes(kSaltSize);
  if (!salt) return std::unexpected(std::move(salt.error()));
  return Encrypt(plaintext, p256dh, auth, {pair->privateKey, *salt});
}

core::Result<std::string> Encrypt(std::string_view plaintext, std::string_view p256dh, std::string_view auth,
                                  const EncryptionSeed& seed) {
  // One record: the text, the last-record delimiter and the tag must fit.
  if (plaintext.size() + 1 + kTagSize > kRecordSize) return core::Fail("push payload too large");
  // Both subscriber keys are decoded before any key material is used, so a malformed key fails
  // early with its own name in the error.
  auto uaPublic = decodeKey(p256dh, "p256dh");
  if (!uaPublic) return std::unexpected(std::move(uaPublic.error()));
  auto authSecret = decodeKey(auth, "auth");
  if (!authSecret) return std::unexpected(std::move(authSecret.error()));
  // The auth secret must be exactly 16 bytes; a 5-byte secret such as "short" is refused here,
  // before any derivation.
  if (authSecret->size() != kAuthSecretSize) return core::Fail("auth secret must be 16 bytes");
  if (seed.salt.size() != kSaltSize) return core::Fail("salt must be 16 bytes");

  auto asPublic = crypto::P256PublicKey(seed.privateKey);
  if (!asPublic) return std::unexpected(std::move(asPublic.error()));
  // A p256dh that decodes but is not a usable point fails here, and the error is wrapped under the
  // name "p256dh".
  auto ecdh = crypto::P256SharedSecret(seed.privateKey, *uaPublic);
  if (!ecdh) return core::Wrapped("p256dh", std::move(ecdh.error()));

  // The key info is the NUL-terminated label followed by the subscriber's public point and then
  // the sender's, in that order; swapping the two points derives a different key.
  std::string keyInfo = withZero("WebPush: info") + *uaPublic + *asPublic;
  // The input keying material is HKDF with the auth secret as salt and the ECDH secret as input,
  // 32 bytes long; the next two calls salt it with seed.salt.
  auto ikm = crypto::HkdfSha256(*authSecret, *ecdh, keyInfo, 32);
  if (!ikm) return std::unexpected(std::move(ikm.error()));
  // The content key is 16 bytes for AES-128 and the nonce below is 12 bytes for GCM, each
  // separated by its own label.
  auto cek = crypto::HkdfSha256(seed.salt, *ikm, withZero("Content-Encoding: aes128gcm"), 16);
  if (!cek) return std::unexpected(std::move(cek.error()));
  auto nonce = crypto::HkdfSha256(seed.salt, *ikm, withZero("Content-Encoding: nonce"), 12);
  if (!nonce) return std::unexpected(std::move(nonce.error()));

  std::string record(plaintext);
  // 0x02 marks the last record, and here it is the only one. With the 16-byte tag, the size check
  // above lets the plaintext reach 4096 - 17 = 4079 bytes.
  record.push_back('\x02');
  auto sealed = crypto::Aes128GcmSeal(*cek, *nonce, record);
  if (!sealed) return std::unexpected(std::move(sealed.error()));

  // Header: salt, record size (big-endian), key id length, key id (our public point).
  std::string out = seed.salt;
  // Writes kRecordSize as four big-endian bytes: 4096 becomes 00 00 10 00.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((kRecordSize >> shift) & 0xff));
  // The key id length is a single byte holding the size of the sender's public key, and the key
  // itself follows.
  out.push_back(char(asPublic->size()));
  out += *asPublic;
  out += *sealed;
  return out;
}

core::Result<std::string> Audience(std::string_view endpoint) {
  auto url = boost::urls::parse_absolute_uri(endpoint);
  if (!url || url->scheme_id() != boost::urls::scheme::https || url->host().empty()) {
    return core::Fail("push endpoint must be an https URL");
  }
  std::string aud = "https://" + std::string(url->encoded_host_and_port());
  return aud;
}

core::Result<std::string> VapidAuthorization(std::string_view audience, std::string_view subject,
                                             std::string_view privateKey, std::string_view publicKey,
                                             core::Time now) {
  auto priv = decodeKey(privateKey, "VAPID private key");
  if (!priv) return std::unexpected(std::move(priv.error()));
  // exp counts whole seconds since the epoch, 12 hours (43200 s) after `now`.
  auto exp = std::chrono::duration_cast<std::chrono::seconds>((now.instant + kTokenLifetime).time_since_epoch());
  boost::json::object claims{{"aud", audience}, {"exp", exp.count()}, {"sub", subject}};
  // The JWT header is a fixed JSON text; the signing input is the base64url header and claims
  // joined by '.'.
  std::string signingInput = crypto::Base64URLEncode(R"({"typ":"JWT","alg":"ES256"})") + "." +
                             crypto::Base64URLEncode(boost::json::serialize(claims));
  auto sig = crypto::SignES256(*priv, signingInput);
  if (!sig) return std::unexpected(std::move(sig.error()));
  // The public key is passed through as given, not decoded and re-encoded.
  return "vapid t=" + signingInput + "." + crypto::Base64URLEncode(*sig) + ", k=" + std::string(publicKey);
}

}  // namespace service::webpush
