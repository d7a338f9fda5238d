// The cryptographic primitives the server needs, over OpenSSL:
// secure random bytes, SHA-256, HMAC-SHA256, lower-case hex, base64url and a
// constant-time comparison.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace crypto {

// n bytes from the system's secure random source.
core::Result<std::string> RandomBytes(size_t n);

// Lower-case hexadecimal text of the bytes.
std::string HexLower(std::string_view bytes);

// SHA-256 of the text as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// HMAC-SHA256 of `message` under `key` (the key's bytes as given): 32 raw
// bytes, or as 64 lower-case hex digits.
std::string HmacSha256(std::string_view key, std::string_view message);
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// True only when both have the same length and every byte matches; the time
// taken does not depend on where they differ.
// SipHash-2-4 with a 128-bit output under a 16-byte key: a keyed digest fast
// enough for whole answers. With a key of another length it is HMAC-SHA-256
// cut to 16 bytes.
std::string SipHash128(std::string_view key, std::string_view data);

bool ConstantTimeEqual(std::string_view a, std::string_view b);

// URL-safe base 64 without padding, as JSON Web Tokens use it. Decoding
// refuses padding, characters outside the alphabet and impossible lengths.
std::string Base64URLEncode(std::string_view bytes);
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace crypto
