/*
 * Bcrypt hashing through libcrypt. HashPassword checks its inputs, builds a "$2b$" setting from 16
 * random bytes, runs crypt_r and accepts only output shaped like a 60-character bcrypt hash.
 * CheckPassword runs crypt_r again with the stored hash as the setting, which reuses that hash's
 * cost and salt, and compares the two results in constant time.
 */
#include "crypto/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "crypto/primitives.h"

namespace crypto {
namespace {

constexpr size_t kSaltBytes = 16;
// The 60 characters are the 4-character prefix, a 2-digit cost, a '$', 22 salt characters and 31
// hash characters.
constexpr size_t kBcryptHashLength = 60;

// Checks only the length and prefix, not the characters that follow.
bool isBcryptHash(std::string_view hash) {
  return hash.size() == kBcryptHashLength &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// crypt_r's output, or empty when it refused (libcrypt then answers a
// failure token beginning with "*").
std::string runCrypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();  // large; keep it off the stack
  // crypt_r expects its crypt_data zeroed before first use.
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // Returning empty for a failure makes every caller's isBcryptHash check fail.
  if (!out || out[0] == '*') return {};
  return out;
}

}  // namespace

core::Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kMaxPasswordBytes) return core::Fail("bcrypt: password length exceeds 72 bytes");
  // crypt_r takes a C string, so an embedded NUL would silently cut the password short.
  if (password.find('\0') != std::string_view::npos) return core::Fail("bcrypt: password contains a NUL byte");
  // The cost is a base-2 logarithm of the rounds; for example, 10 means 1024 rounds.
  if (cost < 4 || cost > 31) return core::Fail("bcrypt: cost out of range");

  auto random = RandomBytes(kSaltBytes);
  if (!random) return core::Fail("bcrypt: random source failed");
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // The salt is the 16 random bytes in bcrypt's own base-64 alphabet.
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), random->data(),
                        int(random->size()), setting.data(), int(setting.size()))) {
    return core::Fail("bcrypt: cannot make a salt");
  }
  std::string hash = runCrypt(std::string(password), setting.data());
  OPENSSL_cleanse(random->data(), random->size());
  if (!isBcryptHash(hash)) return core::Fail("bcrypt: hashing failed");
  return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  // The same NUL rule as hashing applies, but a refusal here is simply a non-match.
  if (!isBcryptHash(hash) || password.find('\0') != std::string_view::npos) return false;
  std::string computed = runCrypt(std::string(password), std::string(hash));
  // The size check comes first so the comparison never reads past the shorter string.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return computed.size() == hash.size() && CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace crypto
