// The photo of a saved place, fetched from the Google Places API (New): the
// photo-media method answers a short-lived image URI, which is then read
// and handed on piece by piece (never held whole).
//
//   service::PlacePhotoClient client;  // shared; 20 s for both requests together
//   auto photo = client.Open(cfg.GooglePlacesBaseURL, key, "places/abc/photos/xyz");
//   if (!photo) return std::unexpected(photo.error());   // carries the HTTP status to answer
//   while (auto piece = (*photo)->Next()) { if (piece->empty()) break; ... }
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

// Whether the text is a photo name of the form "places/<id>/photos/<id>":
// four non-empty segments, no other slash, no "." or ".." segment. Only
// such names are put into a request that carries the installation's key.
bool IsPlacePhotoName(std::string_view name);

// An image being read from upstream.
class PhotoDownload {
 public:
  virtual ~PhotoDownload() = default;
  // The upstream Content-Type; empty when it sent none.
  virtual const std::string& ContentType() const = 0;
  // The next piece of the body, valid until the next call; empty at the
  // end. A transport failure or the time-out is an error.
  virtual core::Result<std::string_view> Next() = 0;
};

class PlacePhotoClient {
 public:
  explicit PlacePhotoClient(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Asks `baseURL` + "/v1/<name>/media" for the photo's URI with the key,
  // then opens that URI (http or https only; redirects followed). Failures
  // carry the status and message the proxy answers with: 404 "place photo
  // not found" for a malformed name; 500 "failed to build photo request";
  // 502 "failed to fetch place photo"; 502 "google photo returned %d: %s";
  // 502 "failed to decode place photo response"; 502 "google photo
  // returned empty URI"; 500 "failed to build proxied photo request"; 502
  // "failed to fetch proxied photo"; 502 "proxied photo returned %d: %s".
  core::Result<std::unique_ptr<PhotoDownload>> Open(std::string_view baseURL, std::string_view key,
                                                     std::string_view photoName) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace service
