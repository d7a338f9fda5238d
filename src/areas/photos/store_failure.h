// What a client hears when the media store fails: a missing object is 404,
// a store that cannot be reached 503 with Retry-After (try again shortly), a
// full disk 507; anything else is 500 with the caller's message. Every
// answer keeps the store's error as its cause, for the log.
#pragma once

#include <string>

#include "core/error.h"
#include "http/context.h"

namespace areas::photos {

// Seconds a client is asked to wait before trying an unavailable store again.
inline constexpr int kStoreRetryAfterSeconds = 5;

std::unexpected<core::Error> StoreFailure(http::Context& c, std::string message, core::Error cause);

}  // namespace areas::photos
