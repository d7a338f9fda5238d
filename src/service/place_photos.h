// The photo of a saved place, fetched from the Google Places API (New): the
// photo-media method answers a short-lived image URI, which is then read
// under the outbound rule and handed on piece by piece (never held whole).
//
//   service::PlacePhotoClient client;  // shared; 20 s for both requests together
//   auto photo = client.Open(cfg.GooglePlacesBaseURL, key, "places/abc/photos/xyz", rule);
//   if (!photo) return std::unexpected(photo.error());   // carries the HTTP status to answer
//   while (auto piece = (*photo)->Next()) { if (piece->empty()) break; ... }
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "fetch/outbound.h"

namespace service {

// Whether the text is a photo name of the form "places/<id>/photos/<id>":
// four non-empty segments, no other slash, no "." or ".." segment. Only
// such names are put into a request that carries the installation's key.
bool IsPlacePhotoName(std::string_view name);

// An image being read from upstream: its type is an image type other than
// SVG (a document that could run script on our origin).
using PhotoDownload = fetch::Answer;

class PlacePhotoClient {
 public:
  explicit PlacePhotoClient(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Asks `baseURL` + "/v1/<name>/media" for the photo's URI with the key,
  // then opens that URI. The configured base URL is trusted; the URI and
  // every redirect go under `rule`, and the key never leaves the base URL's
  // origin. Failures carry the status and a fixed message (never upstream
  // bytes): 404 "place photo not found" for a malformed name; 502 "failed
  // to fetch place photo"; 502 "failed to decode place photo response";
  // 502 "google photo returned empty URI"; 502 "failed to fetch proxied
  // photo"; 502 "proxied photo is not an image".
  core::Result<std::unique_ptr<PhotoDownload>> Open(std::string_view baseURL, std::string_view key,
                                                     std::string_view photoName,
                                                     const fetch::OutboundRule& rule) const;

  // The largest image handed on.
  static constexpr size_t kMaxPhotoBytes = 16 << 20;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace service
