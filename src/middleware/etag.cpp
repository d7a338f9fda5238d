#include "middleware/etag.h"

#include <string>

#include "core/text.h"
#include "crypto/primitives.h"

namespace middleware {

bool IfNoneMatchNames(std::string_view header, std::string_view tag) {
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  // Our tags are hex digits, so a comma only ever separates tags.
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = core::TrimSpace(header.substr(0, comma));
    if (item == "*" || (!item.empty() && opaque(item) == opaque(tag))) return true;
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
  }
  return false;
}

http::Handler ConditionalGet(std::string_view secret) {
  std::string key = crypto::HmacSha256(secret, "etag").substr(0, 16);
  return [key = std::move(key)](http::Context& c) -> core::Result<void> {
    auto result = c.Next();
    if (!result || c.StatusCode() != 200) return result;
    http::Response& r = c.MutableResponse();
    if (r.stream) return result;
    std::string tag(1, '"');
    tag += crypto::HexLower(crypto::SipHash128(key, r.body));
    tag += '"';
    if (IfNoneMatchNames(c.Header("If-None-Match"), tag)) {
      r.status = 304;
      r.body.clear();
    }
    c.SetHeader("ETag", std::move(tag));
    return result;
  };
}

}  // namespace middleware
