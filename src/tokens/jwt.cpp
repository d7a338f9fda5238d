/*
 * Checks and makes HS256 JSON Web Tokens. VerifySessionToken requires exactly three dot-separated
 * segments, decodes header and claims as JSON objects, requires alg to be exactly "HS256", then
 * compares the signature over the first two segments before trusting any claim. Only then are exp,
 * nbf and sub read. SignHS256 builds the same three-part layout under a fixed header.
 */
#include "tokens/jwt.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <optional>

#include "crypto/primitives.h"

namespace tokens {
namespace {

namespace json = boost::json;

// Base64url first, then JSON with nesting capped at 32; anything that is not an object, such as an
// array or bare text, gives nullopt.
std::optional<json::object> decodeObject(std::string_view segment) {
  auto raw = crypto::Base64URLDecode(segment);
  if (!raw) return std::nullopt;
  boost::system::error_code ec;
  json::parse_options opts;
  opts.max_depth = 32;
  json::value v = json::parse(*raw, ec, {}, opts);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// A NumericDate claim in whole seconds (fractions dropped); nullopt when the
// claim is absent or null. A non-number claim is an error.
core::Result<std::optional<double>> numericDate(const json::object& claims, std::string_view name) {
  auto it = claims.find(name);
  // An absent or null claim sets no limit.
  if (it == claims.end() || it->value().is_null()) return std::optional<double>{};
  const json::value& v = it->value();
  if (v.is_int64()) return std::optional<double>(double(v.get_int64()));
  if (v.is_uint64()) return std::optional<double>(double(v.get_uint64()));
  // Fractions are floored: an exp of 1700000000.9 becomes 1700000000, so at that second the token
  // is already expired.
  if (v.is_double()) return std::optional<double>(std::floor(v.get_double()));
  return core::Fail(std::string("invalid ") + std::string(name) + " claim");
}

}  // namespace

core::Result<std::string> VerifySessionToken(std::string_view token, std::string_view secret,
                                             std::chrono::system_clock::time_point now) {
  size_t dot1 = token.find('.');
  // "" has no first dot, so dot2 stays npos and the token is malformed; a fourth segment fails the
  // last check.
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return core::Fail("malformed token");
  }
  auto header = decodeObject(token.substr(0, dot1));
  auto claims = decodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!header || !claims) return core::Fail("malformed token");

  const json::value* alg = header->if_contains("alg");
  // Checked before the signature, with an exact case-sensitive compare, so "none", "hs256" and
  // "HS512" are all refused.
  if (!alg || !alg->is_string() || alg->get_string() != "HS256") return core::Fail("unexpected signing method");

  auto signature = crypto::Base64URLDecode(token.substr(dot2 + 1));
  // The MAC covers the text up to the second dot, the encoded header and claims as sent, and the
  // comparison takes constant time.
  if (!signature || !crypto::ConstantTimeEqual(*signature, crypto::HmacSha256(secret, token.substr(0, dot2)))) {
    return core::Fail("signature is invalid");
  }

  double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  auto exp = numericDate(*claims, "exp");
  if (!exp) return std::unexpected(std::move(exp.error()));
  // Expired once now reaches exp, not only after it.
  if (*exp && nowSeconds >= **exp) return core::Fail("token is expired");
  auto nbf = numericDate(*claims, "nbf");
  if (!nbf) return std::unexpected(std::move(nbf.error()));
  if (*nbf && nowSeconds < **nbf) return core::Fail("token is not valid yet");

  const json::value* sub = claims->if_contains("sub");
  // A sub of any type other than string or null is its own error; missing, null or empty falls to
  // the next check.
  if (sub && !sub->is_string() && !sub->is_null()) return core::Fail("invalid sub claim");
  if (!sub || !sub->is_string() || sub->get_string().empty()) return core::Fail("token has no subject");
  return std::string(sub->get_string());
}

std::string SignHS256(std::string_view claimsJSON, std::string_view secret) {
  // The header is fixed, so every token this makes names HS256.
  std::string signingInput = crypto::Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + crypto::Base64URLEncode(claimsJSON);
  return signingInput + "." + crypto::Base64URLEncode(crypto::HmacSha256(secret, signingInput));
}

}  // namespace tokens
