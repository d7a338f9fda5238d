// Session cookies hold a JSON Web Token signed with HS256. This server only
// checks them (it never issues one outside tests), and accepts nothing but
// HS256: "none", HS512, RS256 and the rest all fail, so no key confusion.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tokens {

// Verifies an HS256 token under `secret` at time `now` and returns its
// subject. Fails when the token is malformed, names another algorithm, has
// a wrong signature, is expired ("exp" <= now), is not valid yet
// (now < "nbf"), or has no non-empty string "sub". No leeway; "iat", "iss"
// and "aud" are ignored.
core::Result<std::string> VerifySessionToken(std::string_view token, std::string_view secret,
                                             std::chrono::system_clock::time_point now);

// Signs a claims object (JSON text) with HS256. For tests and tools.
std::string SignHS256(std::string_view claimsJSON, std::string_view secret);

}  // namespace tokens
