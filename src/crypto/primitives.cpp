/*
 * Wraps OpenSSL for secure random bytes, SHA-256, HMAC-SHA256, SipHash and constant-time
 * comparison, and codes hex and unpadded base64url by hand. Sha256Hex and HmacSha256Hex both
 * format through HexLower, and SipHash128 falls back on HmacSha256 whenever SipHash cannot run.
 * The only shared state is the SipHash algorithm object, fetched on first use and reused by every
 * thread.
 */
#include "crypto/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <climits>

namespace crypto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kB64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns each character's index in kB64URL, so decoding inverts encoding. It returns -1 for
// everything else, including '+', '/', '=', whitespace and NUL, which makes the decoder reject
// them.
int b64urlValue(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '-') return 62;
  if (ch == '_') return 63;
  return -1;
}

}  // namespace

core::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int length, so sizes above INT_MAX are refused before the cast could
  // truncate them.
  if (n > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    return core::Fail("secure random source failed");
  }
  return out;
}

std::string SipHash128(std::string_view key, std::string_view data) {
  unsigned char out[16] = {};
  size_t n = 0;
  // The algorithm is fetched once; contexts are per call (threads share the MAC).
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  unsigned int size = 16;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("size", &size), OSSL_PARAM_construct_end()};
  // The key length is tested first and each OpenSSL step runs only if the one before succeeded, so
  // any failure leaves ok false.
  bool ok = key.size() == 16 && ctx &&
            EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
            EVP_MAC_final(ctx, out, &n, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  // A wrong key length, or an OpenSSL without SipHash: still a keyed
  // digest of the same size, only slower.
  if (!ok || n != 16) return HmacSha256(key, data).substr(0, 16);
  return std::string(reinterpret_cast<const char*>(out), 16);
}

std::string HexLower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0x10 becomes "10", and 0xff becomes "ff".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0f];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string HmacSha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  // HMAC with a null key pointer fails in OpenSSL 3; an empty key is valid HMAC.
  static const unsigned char kEmpty = 0;
  // An empty string_view may have a null data pointer, so a static byte stands in for the key
  // address while the length stays 0.
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (!HMAC(EVP_sha256(), k, int(key.size()), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            mac.data(), &len)) {
    // On failure the result is empty, and HmacSha256Hex then yields empty text too.
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) { return HexLower(HmacSha256(key, message)); }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Returning early for empty input keeps possibly null pointers away from CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  // Reserves the padded size, ceil(n/3)*4, an upper bound on the unpadded output.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, which are read as four 6-bit indices from the top.
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kB64URL[(v >> 18) & 63];
    out += kB64URL[(v >> 12) & 63];
    out += kB64URL[(v >> 6) & 63];
    out += kB64URL[v & 63];
  }
  // A leftover byte yields two characters and two leftover bytes yield three, with no '=' added.
  // For "\xfb\xff", v is 0xfbff00, giving indices 62, 63 and 60, which is "-_8".
  if (size_t rest = bytes.size() - i; rest == 1) {
    unsigned v = at(i) << 16;
    out += kB64URL[(v >> 18) & 63];
    out += kB64URL[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kB64URL[(v >> 18) & 63];
    out += kB64URL[(v >> 12) & 63];
    out += kB64URL[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  // A length of 4k+1 would leave one character's 6 bits, too few for a byte, so no input encodes
  // to it; "Z" is refused here.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v = b64urlValue(ch);
    if (v < 0) return std::nullopt;
    // Older bits shift out of the unsigned accumulator and wrap harmlessly, since only the low
    // bits+8 are ever read.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, so every text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace crypto
