// Uploaded photos made ready for the media store: a preview (fit in
// 1200 x 1200, JPEG quality 82) and a thumbnail (300 x 300 centre crop, JPEG
// quality 75), both Lanczos-3 and shown the right way up (the EXIF
// orientation is applied to them; the original stays unchanged), and what the
// EXIF block says. Only bytes: where they are stored, and under which keys, is
// the photos' owner's business (service/photos.h).
//
//   media::PhotoService photos;
//   auto r = photos.Process(bytes);   // "decode: ..." for a non-image
//   row.Lat = r->Lat.value_or(0); ... r->images.preview.jpeg ...
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "media/exif.h"

namespace media {

// Images claiming more pixels than this are refused before decoding: a few
// kilobytes of header can otherwise ask for gigabytes.
inline constexpr uint64_t kMaxPixels = 100'000'000;
inline constexpr int kPreviewBox = 1200;
inline constexpr int kThumbSide = 300;
inline constexpr int kPreviewQuality = 82;
inline constexpr int kThumbQuality = 75;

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

// One processed photo: its derived images and what its EXIF block says.
struct ProcessedPhoto {
  DerivedImages images;
  std::optional<double> Lat, Lng;
  std::optional<core::Time> TakenAt;
  boost::json::object ExifData;  // empty when the image has none
};

class PhotoService {
 public:
  PhotoService();

  // The derived images and EXIF facts of the image in `bytes`; errors as
  // MakeDerivedImages gives them.
  core::Result<ProcessedPhoto> Process(std::string_view bytes) const;
};

}  // namespace media
