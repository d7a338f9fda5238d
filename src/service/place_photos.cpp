/*
 * Proxies a saved place's photo in two requests under one deadline. IsPlacePhotoName gates the
 * name. PlacePhotoClient::Open then asks the photo-media endpoint, with the API key, for a small
 * JSON body holding photoUri, and opens that URI without the key. It returns the answer unread so
 * the caller can stream it. Each failure becomes an HTTP status with a fixed message, and upstream
 * bytes never appear in an error. libcurl's global setup runs once per process, from the first
 * client built.
 */
#include "service/place_photos.h"

#include "core/text.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <mutex>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

// The photo-media answer is a small JSON object.
constexpr size_t kMaxMetaBody = 1 << 20;

void globalInit() {
  // call_once keeps concurrent first constructions from racing, since curl_global_init must run
  // before any handle is made and is not itself thread-safe.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An answer other than 200, as the cause of the proxy's failure; its body
// stays unread, so no upstream bytes reach a message or the log.
core::Error upstreamStatus(std::string_view who, int status) {
  return core::Error(fmt::format("{} answered {}", who, status));
}

// Image types other than SVG, which is a document and could run script on
// our origin.
bool isRasterImage(std::string_view contentType) {
  // Parameters after ';' are dropped and spaces trimmed, so "image/jpeg; charset=x" is checked as
  // "image/jpeg". The size test rejects a bare "image/", and both comparisons ignore ASCII case,
  // so "IMAGE/SVG+XML" is refused too.
  std::string_view type = core::TrimSpace(contentType.substr(0, contentType.find(';')));
  return type.size() > 6 && core::EqualFoldASCII(type.substr(0, 6), "image/") &&
         !core::EqualFoldASCII(type, "image/svg+xml");
}

}  // namespace

bool IsPlacePhotoName(std::string_view name) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    size_t slash = name.find('/');
    // A slash must follow each of the first three segments and none may follow the fourth.
    // "places/a/photos/b" passes, while "places/a/photos" (too few) and "places/a/photos/b/c"
    // (slash after the fourth) fail here.
    if ((slash == std::string_view::npos) != (i == 3)) return false;
    parts[i] = name.substr(0, slash);
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
    if (i < 3) name.remove_prefix(slash + 1);
  }
  return parts[0] == "places" && parts[2] == "photos";
}

PlacePhotoClient::PlacePhotoClient(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }

core::Result<std::unique_ptr<PhotoDownload>> PlacePhotoClient::Open(std::string_view baseURL, std::string_view key,
                                                                     std::string_view photoName,
                                                                     const fetch::OutboundRule& rule) const {
  if (!IsPlacePhotoName(photoName)) return core::HttpFail(404, "place photo not found");
  // One deadline covers both requests, so with the default 20 s a slow media answer leaves less
  // time for the image.
  auto deadline = Clock::now() + timeout_;

  std::string path = "/v1/" + core::PercentEncode(photoName, "/");  // each segment escaped, "/" kept
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  // skipHttpRedirect=true asks for a JSON answer naming the image URI instead of a redirect to the
  // image itself.
  std::string url = fmt::format("{}{}/media?maxWidthPx=400&skipHttpRedirect=true", base, path);

  fetch::Request metaGet{.url = url,
                     .credentials = {fmt::format("X-Goog-Api-Key: {}", key)},
                     .deadline = deadline,
                     .maxBytes = kMaxMetaBody,
                     .configured = true};
  auto meta = fetch::Open(metaGet, rule);
  if (!meta) return core::HttpFail(502, "failed to fetch place photo", std::move(meta.error()));
  // The status is checked before any read, so the body of a non-200 answer is never read.
  if ((*meta)->Status() != 200) {
    return core::HttpFail(502, "failed to fetch place photo", upstreamStatus("photo-media", (*meta)->Status()));
  }
  auto body = (*meta)->ReadUpTo(kMaxMetaBody);
  if (!body) return core::HttpFail(502, "failed to fetch place photo", std::move(body.error()));
  constexpr std::string_view kUndecodable = "failed to decode place photo response";
  boost::system::error_code ec;
  auto doc = boost::json::parse(*body, ec);
  if (ec) return core::HttpFail(502, std::string(kUndecodable), core::Error(ec.message()));
  if (!doc.is_object()) return core::HttpFail(502, std::string(kUndecodable), core::Error("not a JSON object"));
  std::string uri;
  // An absent or null photoUri leaves uri empty and falls to the empty-URI failure below. Any
  // other non-string type counts as a decode failure.
  if (const auto* v = doc.get_object().if_contains("photoUri")) {
    if (v->is_string()) {
      uri = std::string(v->get_string());
    } else if (!v->is_null()) {
      return core::HttpFail(502, std::string(kUndecodable), core::Error("photoUri is not a string"));
    }
  }
  if (uri.empty()) return core::HttpFail(502, "google photo returned empty URI", core::Error("no photoUri"));

  constexpr std::string_view kUnfetched = "failed to fetch proxied photo";
  // This request carries no credentials, so the API key goes only with the media request. The
  // image body is capped at kMaxPhotoBytes.
  auto photo = fetch::Open({.url = uri, .deadline = deadline, .maxBytes = kMaxPhotoBytes}, rule);
  if (!photo) return core::HttpFail(502, std::string(kUnfetched), std::move(photo.error()));
  if ((*photo)->Status() != 200) {
    return core::HttpFail(502, std::string(kUnfetched), upstreamStatus("image host", (*photo)->Status()));
  }
  if (!isRasterImage((*photo)->ContentType())) {
    // The type is cut to 100 characters to bound the length of the message.
    std::string type = (*photo)->ContentType().substr(0, 100);
    return core::HttpFail(502, "proxied photo is not an image",
                          core::Error(fmt::format("image host sent type \"{}\"", type)));
  }
  // The answer is handed back unread, already checked for status 200 and a raster type, so the
  // caller streams it piece by piece.
  return photo;
}

}  // namespace service
