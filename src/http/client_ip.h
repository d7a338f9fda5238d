// The address a request came from, for rate limits and the request log.
#pragma once

#include <string>

#include "http/context.h"

namespace http {

// The direct peer's address; but when that peer is this machine (the
// tunnel client and local reverse proxies relay every visitor from
// loopback) and the request carries X-Forwarded-For, the address that
// proxy appended: the last entry, the only one it vouches for. Anything
// before it is whatever the visitor chose to send.
std::string ClientIP(const Context& c);

}  // namespace http
