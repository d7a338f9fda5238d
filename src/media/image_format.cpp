#include "media/image_format.h"

#include <cstring>

namespace media {
namespace {

bool startsWith(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

uint32_t le32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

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
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  return std::pair<uint64_t, uint64_t>{be32(16), be32(20)};
}

}  // namespace media
