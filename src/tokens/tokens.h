// Bearer credentials: personal API tokens ("wk_" + 64 hex digits) and device
// tokens ("wkd_" + 64 hex digits). Only their hash is ever stored.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tokens {

inline constexpr std::string_view kAPITokenPrefix = "wk_";
inline constexpr std::string_view kDeviceTokenPrefix = "wkd_";

struct IssuedToken {
  std::string token;  // shown to its owner once
  std::string hash;   // HashToken(token), what the database keeps
};

// The stored form of a token: SHA-256 of its full text, prefix included,
// as 64 lower-case hex digits.
std::string HashToken(std::string_view token);

// A fresh token from 32 secure random bytes; fails only when the random
// source does.
core::Result<IssuedToken> NewAPIToken();
core::Result<IssuedToken> NewDeviceToken();

}  // namespace tokens
