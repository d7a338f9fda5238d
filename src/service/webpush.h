// The two halves of a web push request that need cryptography:
// message encryption (RFC 8291, content coding aes128gcm) and the VAPID
// authorization header (RFC 8292).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace service::webpush {

// One record holds the whole message; browsers accept nothing larger.
inline constexpr std::uint32_t kRecordSize = 4096;

// The sender's one-time choices; fresh random ones unless a test fixes them.
struct EncryptionSeed {
  std::string privateKey;  // ephemeral P-256 scalar, 32 bytes
  std::string salt;        // 16 bytes
};

// The encrypted body for a subscription whose keys are given as the browser
// hands them out (unpadded URL-safe base 64): `p256dh` its public point,
// `auth` its 16-byte secret.
core::Result<std::string> Encrypt(std::string_view plaintext, std::string_view p256dh, std::string_view auth);
core::Result<std::string> Encrypt(std::string_view plaintext, std::string_view p256dh, std::string_view auth,
                                  const EncryptionSeed& seed);

// The scheme, host and port of a push endpoint (the token's audience);
// fails unless the endpoint is an absolute https URL with a host.
core::Result<std::string> Audience(std::string_view endpoint);

// "vapid t=<ES256 JWT>, k=<public key>": the token names `audience`,
// expires 12 hours after `now` and carries `subject` ("mailto:..." or an
// https URL). Keys are unpadded URL-safe base 64 as stored.
core::Result<std::string> VapidAuthorization(std::string_view audience, std::string_view subject,
                                             std::string_view privateKey, std::string_view publicKey,
                                             core::Time now);

}  // namespace service::webpush
