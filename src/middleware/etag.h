// Conditional GETs for the answers phones fetch again and again.
#pragma once

#include <string_view>

#include "http/context.h"

namespace middleware {

// A route handler placed before the one that answers: a 200 answer gets a
// strong ETag, a keyed digest of its body (every server on one database
// gives the same tag for the same bytes), and a request whose If-None-Match
// names it gets 304 without the body. `secret` keys the digest.
http::Handler ConditionalGet(std::string_view secret);

// Whether an If-None-Match header value names `tag`: a list of entity tags
// compared weakly (W/"x" matches "x"), or "*".
bool IfNoneMatchNames(std::string_view header, std::string_view tag);

}  // namespace middleware
