#include "middleware/etag.h"

#include <string>

#include "core/text.h"
#include "crypto/primitives.h"
#include "middleware/auth.h"
#include "middleware/compress.h"

namespace middleware {
namespace {

// Everything an answer of these routes may depend on besides the data: who
// asks, with what credential, and for which target.
std::string memoKey(const http::Context& c) {
  const Caller& who = CallerOf(c);
  std::string key;
  for (std::string_view part : {std::string_view(c.Method()), c.Path(), c.RawQuery(), std::string_view(who.userID),
                                std::string_view(who.role), std::string_view(who.deviceKind),
                                std::string_view(who.deviceTokenID)}) {
    key.append(part);
    key += '\n';
  }
  key += char('0' + int(who.tokenKind));
  key += who.allowPaidAPI ? '1' : '0';
  return key;
}

// The tag of the gzip body: a representation of its own, so a cache that
// holds one never revalidates it as the other.
std::string gzipTag(std::string_view tag) {
  std::string out(tag.substr(0, tag.size() - 1));
  out += "-gz\"";
  return out;
}

// The answer in the coding the request takes, tagged; 304 when the request
// already holds that representation.
void answer(http::Context& c, const MemoAnswer& a) {
  bool gzipped = !a.gzip.empty() && TakesGzip(c);
  std::string tag = gzipped ? gzipTag(a.tag) : a.tag;
  bool held = IfNoneMatchNames(c.Header("If-None-Match"), tag);
  http::Response& r = c.MutableResponse();
  c.SetHeader("Content-Type", a.contentType);
  // A 304 names its representation by the tag and Vary alone: it has no body to encode.
  if (!a.gzip.empty()) MarkCoding(c, gzipped && !held);
  r.status = held ? 304 : 200;
  r.body = held ? std::string() : gzipped ? a.gzip : a.body;
  c.SetHeader("ETag", std::move(tag));
}

}  // namespace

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

http::Handler ConditionalGet(std::string_view secret, std::optional<Remembering> remembering) {
  std::string key = crypto::HmacSha256(secret, "etag").substr(0, 16);
  if (remembering && (!remembering->memo || !remembering->memo->Enabled())) remembering.reset();
  return [key = std::move(key), remembering = std::move(remembering)](http::Context& c) -> core::Result<void> {
    // The generation is read before the data, so an answer is never kept
    // under a generation newer than what it shows.
    std::optional<std::uint64_t> generation;
    std::string memoAt;
    if (remembering) generation = remembering->db.Generation();
    if (generation) {
      memoAt = memoKey(c);
      if (auto kept = remembering->memo->Find(memoAt, *generation, remembering->now())) {
        answer(c, *kept);
        return {};
      }
    }
    auto result = c.Next();
    if (!result || c.StatusCode() != 200) return result;
    http::Response& r = c.MutableResponse();
    if (r.stream) return result;
    std::string tag(1, '"');
    tag += crypto::HexLower(crypto::SipHash128(key, r.body));
    tag += '"';
    // Made whether or not this client takes it: a remembered answer keeps its
    // gzip body, so no repeat costs a compression.
    std::string gzip = Compressible(r) ? GzipBody(r.body) : std::string();
    auto made = std::make_shared<const MemoAnswer>(
        MemoAnswer{std::string(r.headers.Get("Content-Type")), std::move(r.body), std::move(tag), std::move(gzip)});
    if (generation) remembering->memo->Store(std::move(memoAt), *generation, remembering->now(), made);
    answer(c, *made);
    return result;
  };
}

}  // namespace middleware
