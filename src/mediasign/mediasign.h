// Signed media links: a query parameter "st" = "<expiry unix seconds>.<hmac>"
// that lets an <img> element load a file without an Authorization header.
// Only the path is signed, so one token opens every size of a photo.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "database/database.h"

namespace mediasign {

using Clock = std::chrono::system_clock;

// The stored "media_url_secret" (64 lower-case hex digits), made and saved
// on first use. Empty when the random source failed: links are then plain
// and Verify always refuses.
std::string GetOrCreateSecret(const database::Handle& db);

// "<expiry>.<hex hmac of path|expiry>"; a lifetime of zero or less means 24 hours.
std::string Sign(std::string_view secret, std::string_view path, std::chrono::seconds lifetime,
                 Clock::time_point now = Clock::now());

// Whether `token` was made for `path` and is still valid (through its
// expiry second). The comparison takes constant time.
bool Verify(std::string_view secret, std::string_view path, std::string_view token,
            Clock::time_point now = Clock::now());

// `url` with "st=<token>" appended ("?" or "&"); the token signs the part
// before the first "?". With an empty secret the url comes back unchanged.
std::string AppendSigned(std::string_view secret, std::string_view url, std::chrono::seconds lifetime,
                         Clock::time_point now = Clock::now());
// The same with a token valid through the second of `expiry`.
std::string AppendSignedUntil(std::string_view secret, std::string_view url, Clock::time_point expiry);

}  // namespace mediasign
