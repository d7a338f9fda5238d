// Which image formats uploads may be, told from the bytes alone. Only these
// ever reach a decoder; anything else (WebP, HEIC, SVG, PDF, whatever else
// a general-purpose image library would try) is refused before decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace media {

enum class ImageFormat { Jpeg, Png, Gif, Bmp, Tiff };

std::optional<ImageFormat> SniffImage(std::string_view bytes);

struct BmpHeader {
  int64_t width = 0;
  int64_t height = 0;  // positive; top-down files are flipped back
  int bitsPerPixel = 0;
};

// The size of a Windows bitmap from its own header, read before any
// decoder runs; nullopt when the header is malformed or of a kind we do
// not take (an OS/2 core header, a bit depth outside 1, 4, 8, 16, 24, 32).
std::optional<BmpHeader> ReadBmpHeader(std::string_view bytes);

// The pixel size a PNG's IHDR chunk claims, read without a decoder;
// nullopt when the file does not start with a well-formed IHDR.
std::optional<std::pair<uint64_t, uint64_t>> ReadPngSize(std::string_view bytes);

// What a decoder keeps in memory at once however its output is read, and
// why. A baseline JPEG and a plain PNG stream a few rows at a time (0); a
// progressive or multi-scan JPEG keeps every DCT coefficient, an interlaced
// PNG the whole picture, a GIF its whole canvas, ImageMagick (bitmaps) its
// whole pixel cache, a TIFF one strip or one row of tiles. `pixelBytes` is
// the decoded size of one pixel. nullopt when the header is malformed.
struct Held {
  uint64_t bytes = 0;
  std::string_view what;  // "progressive JPEG", "interlaced PNG", ...
};
std::optional<Held> HeldBytes(ImageFormat f, std::string_view bytes, uint64_t width, uint64_t height,
                              uint64_t pixelBytes);

}  // namespace media
