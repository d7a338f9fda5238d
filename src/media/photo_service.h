// Uploaded photos made ready for the media store: a preview (fit in
// 1200 x 1200, JPEG quality 82) and a thumbnail (300 x 300 centre crop, JPEG
// quality 75), both Lanczos-3 and shown the right way up (the EXIF
// orientation is applied to them; the original stays unchanged), and what the
// EXIF block says. Only bytes: where they are stored, and under which keys, is
// the photos' owner's business (service/photos.h).
//
// Decoding keeps memory bounded whatever the upload: each output reads the
// picture once, top to bottom, shrinking as it goes, and what a decoder must
// hold whole (a progressive JPEG's coefficients, an interlaced PNG) is
// capped from the header before any pixel is decoded.
//
//   media::PhotoService photos;
//   auto r = photos.Process(bytes);   // "decode: ..." for a non-image
//   row.Lat = r->Lat.value_or(0); ... r->images.preview.jpeg ...
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "media/exif.h"
#include "media/image_format.h"

namespace media {

// A "decode: ..." failure that is the image's fault rather than ours: a
// format we do not take, or a picture too large or too damaged to decode.
// Any other failure (memory, encoding) is the server's.
inline constexpr core::ErrorKind kUnsupportedImage{"unsupported image"};
inline constexpr core::ErrorKind kUndecodableImage{"undecodable image"};

// Images claiming more pixels than this are refused before decoding: a few
// kilobytes of header can otherwise ask for gigabytes.
inline constexpr uint64_t kMaxPixels = 100'000'000;
// Decoded size (width x height x bands x bytes per sample) an image may
// claim. Decoding streams, so memory does not grow with it (that is
// kMaxDecodeMemory's); what it bounds is the work one small file can ask
// for, and it turns away what no camera makes at that size: 100 megapixels
// of 8-bit RGBA pass, the same in 16 bits (800 MB from a file of under a
// megabyte) does not.
inline constexpr uint64_t kMaxDecodedBytes = kMaxPixels * 4;
// Memory one decode may keep at once, judged from the header: what the
// decoder holds whole where it cannot stream (HeldBytes: a progressive
// 12-megapixel photo fits, a hostile 100-megapixel one does not), and
// kRowsInFlight rows of the picture's width while it streams (measured,
// libvips 8.14): a 100-megapixel 8-bit PNG streams in under 30 MB.
inline constexpr uint64_t kMaxDecodeMemory = 48'000'000;
inline constexpr uint64_t kRowsInFlight = 400;
// A picture this small once decoded (and shrunk, for a JPEG) is decoded
// once and held for both outputs, as a 12-megapixel JPEG is (9 MB); a
// larger one is decoded afresh for each output, streaming.
inline constexpr uint64_t kMaxHeldSource = 16'000'000;
// Decodes running at once in a process; more only share the cores and add
// up their memory, so the rest wait their turn.
inline constexpr int kDecodesAtOnce = 2;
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

// An image whose header passed every cap, and how it is to be decoded; no
// pixel is decoded yet. It views the caller's bytes.
struct CheckedImage {
  std::string_view bytes;
  ImageFormat format = ImageFormat::Jpeg;
  int width = 0, height = 0;
  int shrink = 1;           // the JPEG decoder's own downscale (1, 2, 4, 8)
  bool holdSource = false;  // decoded once for both outputs
};

// Sniffs the format and reads the header against kMaxPixels,
// kMaxDecodedBytes and kMaxDecodeMemory. Errors read "decode: <reason>".
core::Result<CheckedImage> CheckImage(std::string_view bytes);

// The preview and thumbnail of a checked image. Errors read "decode: ..."
// (corrupt) or "resize: ...", "encode: ...". `orientation` is the EXIF
// orientation (1..8) to apply.
core::Result<DerivedImages> MakeDerivedImages(const CheckedImage& image, int orientation);
// CheckImage, then the above.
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
  explicit PhotoService(int decodesAtOnce = kDecodesAtOnce);

  // The derived images and EXIF facts of the image in `bytes`; errors as
  // MakeDerivedImages gives them. A refused header answers at once; a
  // decode waits while decodesAtOnce others run.
  core::Result<ProcessedPhoto> Process(std::string_view bytes) const;

 private:
  mutable std::counting_semaphore<> turns_;
};

}  // namespace media
