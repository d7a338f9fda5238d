// NIST P-256 keys and the primitives web push is built from, over OpenSSL:
// key pairs, ECDH, ES256 signatures, HKDF-SHA256 and AES-128-GCM.
// Keys travel as raw bytes: a private key is its 32-byte scalar, a public
// key its 65-byte uncompressed point (0x04 || X || Y).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace crypto {

inline constexpr size_t kP256PrivateKeySize = 32;
inline constexpr size_t kP256PublicKeySize = 65;

struct P256KeyPair {
  std::string privateKey;  // 32 bytes
  std::string publicKey;   // 65 bytes, uncompressed
};

core::Result<P256KeyPair> GenerateP256KeyPair();

// The public point that belongs to a private scalar.
core::Result<std::string> P256PublicKey(std::string_view privateKey);

// The ECDH shared secret (the 32-byte X coordinate). Fails when the peer's
// point is malformed or not on the curve.
core::Result<std::string> P256SharedSecret(std::string_view privateKey, std::string_view peerPublicKey);

// An ES256 signature of `message` as JSON Web Signatures want it: r || s,
// 32 bytes each.
core::Result<std::string> SignES256(std::string_view privateKey, std::string_view message);

// HKDF with SHA-256 (RFC 5869), `length` bytes of output.
core::Result<std::string> HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info,
                                     size_t length);

// AES-128-GCM with a 16-byte key and a 12-byte nonce; the 16-byte tag
// follows the cipher text.
core::Result<std::string> Aes128GcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext);

}  // namespace crypto
