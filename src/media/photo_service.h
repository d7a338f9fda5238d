// Uploaded photos and videos into the media store: the upload as received,
// a preview (fit in 1200 x 1200, JPEG quality 82) and a thumbnail (300 x 300
// centre crop, JPEG quality 75), both Lanczos-3 and shown the right way up
// (the EXIF orientation is applied to them; the original stays unchanged).
//
//   media::PhotoService photos(store);
//   auto r = photos.ProcessAndUpload(bytes, tripID);   // "decode: ..." for a non-image
//   row.R2Key = r->R2Key; row.Lat = r->Lat.value_or(0); ...
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "media/exif.h"
#include "storage/storage.h"

namespace media {

// Images claiming more pixels than this are refused before decoding: a few
// kilobytes of header can otherwise ask for gigabytes.
inline constexpr uint64_t kMaxPixels = 100'000'000;
inline constexpr int kPreviewBox = 1200;
inline constexpr int kThumbSide = 300;
inline constexpr int kPreviewQuality = 82;
inline constexpr int kThumbQuality = 75;

struct PhotoResult {
  std::string ID;  // the UUID in the keys, not the row's id
  std::string R2Key, ThumbnailKey, PreviewKey;
  std::string ThumbnailURL, PreviewURL, OriginalURL;
  std::optional<double> Lat, Lng;
  std::optional<core::Time> TakenAt;
  boost::json::object ExifData;  // empty when the image has none
};

struct EncodedImage {
  std::string jpeg;
  int width = 0, height = 0;
};

struct DerivedImages {
  EncodedImage preview, thumbnail;
};

// The preview and thumbnail of an image held in `bytes`. Errors read
// "decode: ..." (unsupported format, too large, corrupt) or "encode: ...".
// `orientation` is the EXIF orientation (1..8) to apply.
core::Result<DerivedImages> MakeDerivedImages(std::string_view bytes, int orientation);

// The size of the preview for a source of w x h (already turned upright).
std::pair<int, int> PreviewSize(int w, int h);

// A client's file name reduced to what a key may hold: [A-Za-z0-9._-],
// at most 100 characters (the extension kept), "video" when nothing is left.
std::string SafeFileName(std::string_view name);

class PhotoService {
 public:
  explicit PhotoService(storage::Storage& store);

  // Keys "photos/<tripID>/<uuid>-{original,preview,thumb}.jpg".
  core::Result<PhotoResult> ProcessAndUpload(std::string_view bytes, std::string_view tripID) const;
  // Keys "photos/albums/<albumID>/<uuid>-...".
  core::Result<PhotoResult> ProcessAndUploadToAlbum(std::string_view bytes, std::string_view albumID) const;

  struct StoredVideo {
    std::string key, url;
  };
  // Stores the stream unchanged as "videos/<tripID>/<uuid>-<safe name>",
  // content type "video/mp4". Error: "upload video: ...".
  core::Result<StoredVideo> UploadVideo(storage::Reader& body, std::string_view tripID, std::string_view fileName) const;

 private:
  core::Result<PhotoResult> process(std::string_view bytes, const std::string& prefixFolder) const;
  storage::Storage& store_;
};

}  // namespace media
