#include "tokens/tokens.h"

#include "tokens/crypto.h"

namespace tokens {
namespace {

core::Result<IssuedToken> newToken(std::string_view prefix) {
  auto raw = RandomBytes(32);
  if (!raw) return std::unexpected(std::move(raw.error()));
  IssuedToken t;
  t.token = std::string(prefix) + HexLower(*raw);
  t.hash = HashToken(t.token);
  return t;
}

}  // namespace

std::string HashToken(std::string_view token) { return Sha256Hex(token); }

core::Result<IssuedToken> NewAPIToken() { return newToken(kAPITokenPrefix); }
core::Result<IssuedToken> NewDeviceToken() { return newToken(kDeviceTokenPrefix); }

}  // namespace tokens
