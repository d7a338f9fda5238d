/*
 * Compresses large JSON API answers with gzip after the handlers behind it have answered.
 * CompressAnswers runs the rest of the chain first, then checks the response with Compressible and
 * the request with TakesGzip, compresses with GzipBody and sets headers with MarkCoding.
 * ConditionalGet uses the same pieces for tagged answers, which this handler leaves untouched.
 */
#include "middleware/compress.h"

#include "contentcoding/accept.h"
#include "contentcoding/gzip.h"
#include "core/text.h"

namespace middleware {
namespace {

// Either name in Accept-Encoding counts as taking gzip.
constexpr contentcoding::Name kGzip[] = {{"gzip", "x-gzip"}};

// zlib's middle level: most of the saving for a fraction of level 9's time,
// paid on the request (once, for a remembered read).
constexpr int kLevel = 6;

// "application/json; charset=utf-8" passes, while "application/jsonp" fails because the character
// after the prefix is neither the end nor ';'.
bool isJSON(std::string_view type) {
  constexpr std::string_view kJSON = "application/json";
  return type.size() >= kJSON.size() && core::EqualFoldASCII(type.substr(0, kJSON.size()), kJSON) &&
         (type.size() == kJSON.size() || type[kJSON.size()] == ';');
}

}  // namespace

bool Compressible(const http::Response& r) {
  return !r.stream && r.body.size() > kCompressAbove && r.headers.Get("Content-Encoding").empty() &&
         isJSON(r.headers.Get("Content-Type"));
}

bool TakesGzip(const http::Context& c) { return contentcoding::Choose(c.Header("Accept-Encoding"), kGzip).has_value(); }

std::string GzipBody(std::string_view body) {
  std::string gz = contentcoding::Gzip(body, kLevel);
  // For example, a 1,100-byte body that compresses to 1,150 bytes yields an empty result, so it is
  // sent as it is.
  if (gz.size() >= body.size()) gz.clear();
  return gz;
}

void MarkCoding(http::Context& c, bool gzipped) {
  c.AddHeader("Vary", "Accept-Encoding");
  if (gzipped) c.SetHeader("Content-Encoding", "gzip");
}

http::Handler CompressAnswers() {
  return [](http::Context& c) -> core::Result<void> {
    auto result = c.Next();
    http::Response& r = c.MutableResponse();
    if (!Compressible(r) || !r.headers.Get("ETag").empty()) return result;
    std::string gz = TakesGzip(c) ? GzipBody(r.body) : std::string();
    // Vary is set even when the client does not take gzip, because another client could get a
    // different body from the same URL.
    MarkCoding(c, !gz.empty());
    if (!gz.empty()) r.body = std::move(gz);
    return result;
  };
}

}  // namespace middleware
