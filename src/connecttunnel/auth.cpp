/*
 * Builds the tunnel client's privilege key, the MD5 of token plus timestamp, in lower-case hex.
 */
#include "connecttunnel/auth.h"

#include <openssl/evp.h>

#include "crypto/primitives.h"

namespace connecttunnel {

std::string PrivilegeKey(std::string_view token, int64_t timestamp) {
  std::string text(token);
  text += std::to_string(timestamp);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // "abc" with timestamp 1700 hashes "abc1700" to 32 hex characters; returns "" if hashing fails.
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1) return {};
  return crypto::HexLower(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace connecttunnel
