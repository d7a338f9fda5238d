// The address a request came from, for rate limits and the request log.
#pragma once

#include <string>

#include "http/context.h"

namespace http {

inline constexpr std::string_view kUnnamedRelayed = "relayed";

// The direct peer's address; but when that peer is a proxy the server
// believes (the tunnel's relayed connections, the reverse proxies the owner
// names) and the request carries X-Forwarded-For, the address that proxy
// appended: the last entry, the only one it vouches for. Anything before it
// is whatever the visitor chose to send. Any other local program is only a
// peer: it cannot choose the address its requests are counted under.
std::string ClientIP(const Context& c);

}  // namespace http
