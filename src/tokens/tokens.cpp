/*
 * Issues bearer tokens: 32 secure random bytes as 64 lower-case hex digits after the kind's
 * prefix, together with the SHA-256 hex hash of the full text, prefix included.
 */
#include "tokens/tokens.h"

#include "crypto/primitives.h"

namespace tokens {
namespace {

core::Result<IssuedToken> newToken(std::string_view prefix) {
  auto raw = crypto::RandomBytes(32);
  if (!raw) return std::unexpected(std::move(raw.error()));
  IssuedToken t;
  t.token = std::string(prefix) + crypto::HexLower(*raw);
  t.hash = HashToken(t.token);
  return t;
}

}  // namespace

std::string HashToken(std::string_view token) { return crypto::Sha256Hex(token); }

core::Result<IssuedToken> NewAPIToken() { return newToken(kAPITokenPrefix); }
core::Result<IssuedToken> NewDeviceToken() { return newToken(kDeviceTokenPrefix); }

}  // namespace tokens
