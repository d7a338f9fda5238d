// Password hashing with bcrypt ("$2b$"), through libcrypt.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace crypto {

inline constexpr int kDefaultBcryptCost = 10;
// bcrypt reads no further than this; longer passwords are refused rather
// than silently cut short.
inline constexpr size_t kMaxPasswordBytes = 72;

// A "$2b$<cost>$..." hash with a fresh random salt. Fails for passwords
// longer than 72 bytes or holding a NUL byte, and for costs outside 4..31.
core::Result<std::string> HashPassword(std::string_view password, int cost = kDefaultBcryptCost);

// Whether `password` matches a bcrypt hash ("$2a$", "$2b$" or "$2y$").
// Anything that is not such a hash matches nothing.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace crypto
