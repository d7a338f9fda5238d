#include "media/image_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace media {
namespace {

bool startsWith(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

uint32_t le32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint16_t be16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }
uint32_t be32(std::string_view b, size_t at) { return uint32_t(be16(b, at)) << 16 | be16(b, at + 2); }

// Products of sizes an attacker chose stop at the top instead of wrapping.
uint64_t times(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// A progressive JPEG, or one whose first scan leaves out a component, is
// decoded through a buffer of every coefficient of the frame (two bytes
// each, components at their own sampling, whole MCUs), whatever it is
// shrunk to. Markers are walked up to the first scan; stray bytes between
// them are skipped as the decoder skips them.
std::optional<Held> jpegHeld(std::string_view b) {
  struct Component {
    uint64_t h, v;
  };
  std::vector<Component> comps;
  uint64_t width = 0, height = 0, hMax = 1, vMax = 1;
  bool progressive = false, multiScan = false, frame = false;
  for (size_t at = 2; at + 4 <= b.size();) {
    uint8_t m = uint8_t(b[at + 1]);
    if (uint8_t(b[at]) != 0xFF || m == 0xFF) {
      ++at;
      continue;
    }
    if (m == 0xD9) break;                                      // end of image
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // no segment follows
      at += 2;
      continue;
    }
    size_t len = be16(b, at + 2);
    if (len < 2 || at + 2 + len > b.size()) break;
    std::string_view seg = b.substr(at + 4, len - 2);
    bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && !frame) {
      if (seg.size() < 6) return std::nullopt;
      height = be16(seg, 1), width = be16(seg, 3);
      size_t n = uint8_t(seg[5]);
      if (n == 0 || seg.size() < 6 + 3 * n) return std::nullopt;
      for (size_t i = 0; i < n; ++i) {
        uint8_t hv = uint8_t(seg[6 + 3 * i + 1]);
        Component c{std::max<uint64_t>(1, hv >> 4), std::max<uint64_t>(1, hv & 15)};
        hMax = std::max(hMax, c.h), vMax = std::max(vMax, c.v);
        comps.push_back(c);
      }
      progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      frame = true;
    } else if (m == 0xDA) {
      if (!frame || seg.empty()) return std::nullopt;
      multiScan = uint8_t(seg[0]) < comps.size();
      break;
    }
    at += 2 + len;
  }
  if (!frame) return std::nullopt;
  if (!progressive && !multiScan) return Held{0, "JPEG"};
  uint64_t bytes = 0;
  for (const auto& c : comps) {
    uint64_t blocksWide = ceilDiv(ceilDiv(width * c.h, hMax), 8), blocksHigh = ceilDiv(ceilDiv(height * c.v, vMax), 8);
    bytes += times(times(ceilDiv(blocksWide, c.h) * c.h, ceilDiv(blocksHigh, c.v) * c.v), 128);
  }
  return Held{bytes, progressive ? "progressive JPEG" : "multi-scan JPEG"};
}

// The strip height, or the tile size, of a TIFF's first directory (the
// page that is decoded).
struct TiffLayout {
  uint64_t rowsPerStrip = UINT32_MAX;  // absent: the whole image is one strip
  uint64_t tileWidth = 0, tileHeight = 0;
};

std::optional<TiffLayout> tiffLayout(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  bool little = b[0] == 'I';
  auto u16 = [&](size_t at) { return little ? le16(b, at) : be16(b, at); };
  auto u32 = [&](size_t at) { return little ? le32(b, at) : be32(b, at); };
  size_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > b.size()) return std::nullopt;
  size_t count = u16(ifd);
  if (ifd + 2 + 12 * count > b.size()) return std::nullopt;
  TiffLayout out;
  for (size_t i = 0; i < count; ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint16_t tag = u16(e), type = u16(e + 2);
    // A single SHORT (3) or LONG (4) sits in the entry itself.
    if (u32(e + 4) != 1 || (type != 3 && type != 4)) continue;
    uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    switch (tag) {
      case 278: out.rowsPerStrip = value; break;
      case 322: out.tileWidth = value; break;
      case 323: out.tileHeight = value; break;
      default: break;
    }
  }
  return out;
}

struct Magic {
  std::string_view bytes;
  ImageFormat format;
};

constexpr Magic kMagics[] = {
    {std::string_view("\xFF\xD8\xFF", 3), ImageFormat::Jpeg},
    {std::string_view("\x89PNG\r\n\x1A\n", 8), ImageFormat::Png},
    {"GIF87a", ImageFormat::Gif},
    {"GIF89a", ImageFormat::Gif},
    {std::string_view("II*\0", 4), ImageFormat::Tiff},
    {std::string_view("MM\0*", 4), ImageFormat::Tiff},
};

}  // namespace

std::optional<ImageFormat> SniffImage(std::string_view bytes) {
  for (const auto& m : kMagics) {
    if (startsWith(bytes, m.bytes)) return m.format;
  }
  if (startsWith(bytes, "BM") && ReadBmpHeader(bytes)) return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<BmpHeader> ReadBmpHeader(std::string_view bytes) {
  // File header (14 bytes), then an info header of at least 40 bytes.
  if (bytes.size() < 14 + 40 || !startsWith(bytes, "BM")) return std::nullopt;
  uint32_t infoSize = le32(bytes, 14);
  if (infoSize < 40 || infoSize > 1024) return std::nullopt;
  int32_t width = int32_t(le32(bytes, 18));
  int32_t height = int32_t(le32(bytes, 22));
  uint16_t planes = le16(bytes, 26);
  uint16_t bpp = le16(bytes, 28);
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) return std::nullopt;
  switch (bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  return BmpHeader{width, height < 0 ? -int64_t(height) : int64_t(height), bpp};
}

std::optional<std::pair<uint64_t, uint64_t>> ReadPngSize(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  return std::pair<uint64_t, uint64_t>{be32(bytes, 16), be32(bytes, 20)};
}

std::optional<Held> HeldBytes(ImageFormat f, std::string_view bytes, uint64_t width, uint64_t height,
                              uint64_t pixelBytes) {
  // Per-pixel and per-strip figures are libvips 8.14's, measured.
  uint64_t pixels = times(width, height);
  switch (f) {
    case ImageFormat::Jpeg: return jpegHeld(bytes);
    case ImageFormat::Png:
      // IHDR's last byte: 1 is Adam7, decoded whole before its first row.
      if (bytes.size() < 29 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
      return bytes[28] ? Held{times(pixels, pixelBytes), "interlaced PNG"} : Held{0, "PNG"};
    case ImageFormat::Gif: return Held{times(pixels, 4), "GIF"};  // one RGBA canvas
    // ImageMagick's pixel cache (four 16-bit channels) and copies around it.
    case ImageFormat::Bmp: return Held{times(pixels, 20), "bitmap"};
    case ImageFormat::Tiff: {
      auto layout = tiffLayout(bytes);
      if (!layout) return std::nullopt;
      if (layout->tileWidth && layout->tileHeight) {  // four rows of tiles in the cache
        uint64_t rowWidth = ceilDiv(width, layout->tileWidth) * layout->tileWidth;
        return Held{times(times(times(rowWidth, layout->tileHeight), pixelBytes), 4), "tiled TIFF"};
      }
      uint64_t rows = std::min(std::max<uint64_t>(layout->rowsPerStrip, 1), height);  // two strips
      return Held{times(times(times(width, rows), pixelBytes), 2), "TIFF strip"};
    }
  }
  return std::nullopt;
}

}  // namespace media
