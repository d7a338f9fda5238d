// Small images made on the spot for the tests: every accepted format, some
// refused ones, and hand-built EXIF blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media::fixtures {

// w x h pixels, left half red and right half blue (so a turn shows).
std::string Jpeg(int w, int h, std::string_view exifBlock = {});
std::string ProgressiveJpeg(int w, int h);
std::string Png(int w, int h, bool alpha = false);
std::string Gif(int w, int h);
std::string Tiff(int w, int h);
std::string WebP(int w, int h);
std::string Bmp(int w, int h);  // 24-bit, bottom-up, made by hand
std::string Svg();
// A PNG whose header claims w x h (8-bit RGB unless told) and holds only a
// few bytes of pixel data: a decoder learns the size without decoding.
std::string PngClaiming(uint32_t w, uint32_t h, uint8_t bitDepth = 8, uint8_t colourType = 2, bool interlaced = false);

struct Rational {
  uint32_t num, den;
};
struct ExifFields {
  std::optional<uint16_t> orientation;
  std::vector<Rational> lat, lng;  // empty: no tag
  std::string latRef, lngRef;      // empty: no tag
  std::string dateTimeOriginal;    // empty: no tag
  std::string make;                // empty: no tag
};
// "Exif\0\0" followed by the TIFF-structured block (little-endian).
std::string ExifBlock(const ExifFields& tags);

struct Decoded {
  int width = 0, height = 0;
  // Red and blue of the pixel at (x, y).
  double Red(int x, int y) const;
  double Blue(int x, int y) const;
  std::string bytes;
};
Decoded Decode(std::string_view jpeg);

}  // namespace media::fixtures
