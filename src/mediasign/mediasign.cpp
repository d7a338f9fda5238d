/*
 * Builds and checks media tokens of the form "<expiry unix seconds>.<HMAC-SHA256 hex of
 * path|expiry>", with the secret passed in on every call and no state kept between calls. Sign and
 * AppendSigned turn a lifetime into an absolute expiry, and AppendSignedUntil adds the token to a
 * url. Both paths end in tokenUntil, which floors the expiry to a whole second and signs the path
 * with that second. Verify splits the token at its first dot and parses the expiry. It refuses
 * once the current second is past the expiry, then compares a freshly computed signature against
 * the token's.
 */
#include "mediasign/mediasign.h"

#include <charconv>
#include <cstdint>

#include "crypto/primitives.h"

namespace mediasign {
namespace {

constexpr std::chrono::seconds kDefaultLifetime = std::chrono::hours(24);

std::int64_t unixSeconds(Clock::time_point t) {
  // Rounds down to whole seconds, so an expiry at 1700000060.9 s becomes 1700000060. Verify floors
  // `now` the same way before comparing.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The expiry is part of the signed message, so editing the number in a token breaks its signature.
std::string signature(std::string_view secret, std::string_view path, std::int64_t expiry) {
  std::string message(path);
  message += '|';
  message += std::to_string(expiry);
  return crypto::HmacSha256Hex(secret, message);
}

// A signed decimal 64-bit integer, optional sign, nothing else around it.
bool parseInt64(std::string_view text, std::int64_t& out) {
  // std::from_chars accepts a leading '-' but not '+', so '+' is stripped here by hand. A second
  // sign after it is refused, so "+-5" fails instead of reading as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty()) return false;
  // An out-of-range value such as "99999999999999999999" makes from_chars report an error. The end
  // check refuses trailing text such as "17x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string tokenUntil(std::string_view secret, std::string_view path, Clock::time_point expiry) {
  std::int64_t seconds = unixSeconds(expiry);
  return std::to_string(seconds) + "." + signature(secret, path, seconds);
}

}  // namespace

std::string Sign(std::string_view secret, std::string_view path, std::chrono::seconds lifetime, Clock::time_point now) {
  // Zero or negative means 24 hours: 1700000000 + 86400 gives 1700086400.
  if (lifetime <= std::chrono::seconds::zero()) lifetime = kDefaultLifetime;
  return tokenUntil(secret, path, now + lifetime);
}

bool Verify(std::string_view secret, std::string_view path, std::string_view token, Clock::time_point now) {
  if (secret.empty() || token.empty()) return false;
  // The signature is hex and holds no dot, so the first dot is the only separator a valid token
  // has.
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  std::int64_t expiry = 0;
  if (!parseInt64(token.substr(0, dot), expiry)) return false;
  // Strict less-than keeps the token valid through its whole expiry second: at expiry + 999 ms the
  // floored `now` still equals the expiry.
  if (expiry < unixSeconds(now)) return false;
  // The signature is recomputed from the parsed number, so "+1700000010" signs the same as
  // "1700000010". The hex text must match exactly, so upper-case hex is refused.
  return crypto::ConstantTimeEqual(signature(secret, path, expiry), token.substr(dot + 1));
}

std::string AppendSigned(std::string_view secret, std::string_view url, std::chrono::seconds lifetime,
                         Clock::time_point now) {
  if (lifetime <= std::chrono::seconds::zero()) lifetime = kDefaultLifetime;
  return AppendSignedUntil(secret, url, now + lifetime);
}

std::string AppendSignedUntil(std::string_view secret, std::string_view url, Clock::time_point expiry) {
  // Returns the url with no token at all, since Verify refuses an empty secret anyway.
  if (secret.empty()) return std::string(url);
  size_t q = url.find('?');
  std::string out(url);
  out += q == std::string_view::npos ? "?st=" : "&st=";
  // With no '?', substr(0, npos) takes the whole url. The query is never signed, so every size of
  // a file shares one token.
  out += tokenUntil(secret, url.substr(0, q), expiry);
  return out;
}

}  // namespace mediasign
