/*
 * Builds test images in memory. libvips renders a small picture whose left half is red and right
 * half blue, and saves it in each format. Bmp writes its file by hand, and PngClaiming writes a
 * header with any size and type over a few bytes of pixel data. ExifBlock assembles an EXIF block
 * with libexif, which Jpeg can splice into its output. Decode loads a JPEG back through libvips
 * for its size, and Red and Blue sample single pixels from it.
 */
#include "media/image_fixtures.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstring>

namespace media::fixtures {
namespace {

// The left half is pure red and the right half pure blue. A one-pixel-wide image is all red, since
// w / 2 is then 0. With alpha, column 0 is fully transparent and every other column is opaque.
VipsImage* halves(int w, int h, bool alpha) {
  int bands = alpha ? 4 : 3;
  std::vector<unsigned char> px(size_t(w) * h * bands);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(size_t(y) * w + x) * bands];
      bool left = x < w / 2 || w == 1;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
      if (alpha) p[3] = x == 0 ? 0 : 255;  // the first column fully transparent
    }
  }
  // The pixels are copied into the image, so px may be freed on return; the sRGB interpretation
  // makes savers treat the bands as colour.
  VipsImage* img = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
  if (img) img->Type = VIPS_INTERPRETATION_sRGB;
  return img;
}

// Runs one libvips saver on the halves image and returns the encoded bytes. A non-zero result is
// reported as a test failure carrying libvips' error text.
template <class Save>
std::string saved(int w, int h, bool alpha, Save save) {
  VIPS_INIT("media_test");
  VipsImage* img = halves(w, h, alpha);
  void* buf = nullptr;
  size_t len = 0;
  int rc = save(img, &buf, &len);
  g_object_unref(img);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// PNG writes its lengths and CRCs big-endian; the BMP header fields below are little-endian.
void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i)));
}
void le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void le16(std::string& s, uint16_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}

// A chunk is its data length, type, data, then a CRC-32 over type and data but not the length;
// IEND is therefore four zero bytes, "IEND" and that CRC.
void pngChunk(std::string& out, std::string_view type, std::string_view data) {
  be32(out, uint32_t(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The data buffer holds components times the format's size and comes from the same allocator as
// the block. Once the directory holds the entry, the local reference is dropped, so the returned
// pointer lives as long as the directory does.
ExifEntry* addEntry(ExifData* d, ExifMem* mem, ExifIfd ifd, ExifTag tag, ExifFormat f, unsigned long n) {
  ExifEntry* e = exif_entry_new_mem(mem);
  e->tag = tag;
  e->format = f;
  e->components = n;
  e->size = unsigned(n * exif_format_get_size(f));
  e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
  exif_content_add_entry(d->ifd[ifd], e);
  exif_entry_unref(e);
  return e;
}

void addAscii(ExifData* d, ExifMem* mem, ExifIfd ifd, ExifTag tag, const std::string& text) {
  ExifEntry* e = addEntry(d, mem, ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1);
  std::memcpy(e->data, text.c_str(), text.size() + 1);
}

// Each rational takes eight bytes, written in Intel order to match the byte order ExifBlock sets
// for the block.
void addRationals(ExifData* d, ExifMem* mem, ExifTag tag, const std::vector<Rational>& rs) {
  ExifEntry* e = addEntry(d, mem, EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, rs.size());
  for (size_t i = 0; i < rs.size(); ++i) {
    exif_set_rational(e->data + 8 * i, EXIF_BYTE_ORDER_INTEL, ExifRational{rs[i].num, rs[i].den});
  }
}

}  // namespace

// The strip option leaves out metadata the saver would otherwise write, so the only EXIF in the
// result is the block given here. The block goes into an APP1 segment placed right after the
// two-byte start-of-image marker. The length field counts its own two bytes, so only blocks of up
// to 65533 bytes fit.
std::string Jpeg(int w, int h, std::string_view exifBlock) {
  std::string jpeg = saved(w, h, false, [](VipsImage* i, void** b, size_t* l) {
    return vips_jpegsave_buffer(i, b, l, "Q", 90, "strip", TRUE, nullptr);
  });
  if (exifBlock.empty()) return jpeg;
  std::string app1 = "\xFF\xE1";
  uint16_t len = uint16_t(exifBlock.size() + 2);
  app1.push_back(char(len >> 8));
  app1.push_back(char(len));
  app1 += exifBlock;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

std::string ProgressiveJpeg(int w, int h) {
  return saved(w, h, false, [](VipsImage* i, void** b, size_t* l) {
    return vips_jpegsave_buffer(i, b, l, "Q", 90, "interlace", TRUE, nullptr);
  });
}

std::string Png(int w, int h, bool alpha) {
  return saved(w, h, alpha, [](VipsImage* i, void** b, size_t* l) { return vips_pngsave_buffer(i, b, l, nullptr); });
}
std::string Gif(int w, int h) {
  return saved(w, h, false, [](VipsImage* i, void** b, size_t* l) { return vips_gifsave_buffer(i, b, l, nullptr); });
}
std::string Tiff(int w, int h) {
  return saved(w, h, false, [](VipsImage* i, void** b, size_t* l) { return vips_tiffsave_buffer(i, b, l, nullptr); });
}
std::string WebP(int w, int h) {
  return saved(w, h, false, [](VipsImage* i, void** b, size_t* l) { return vips_webpsave_buffer(i, b, l, nullptr); });
}

std::string Bmp(int w, int h) {
  // Rows are padded to a multiple of four bytes, so a width of 5 needs 15 bytes, rounded up to 16.
  size_t row = (size_t(w) * 3 + 3) / 4 * 4;
  std::string s = "BM";
  // A 14-byte file header is followed by a 40-byte info header. In order: file size, reserved,
  // pixel offset, header size, width, height, one plane, 24 bits per pixel, then six zero fields,
  // the first being no compression.
  le32(s, uint32_t(14 + 40 + row * h));
  le32(s, 0);
  le32(s, 14 + 40);
  le32(s, 40);
  le32(s, uint32_t(w));
  le32(s, uint32_t(h));
  le16(s, 1);
  le16(s, 24);
  for (int i = 0; i < 6; ++i) le32(s, 0);
  // A positive height means rows are stored bottom-up, so the loop starts at the last row; each
  // pixel is stored in blue, green, red order.
  for (int y = h - 1; y >= 0; --y) {
    std::string line;
    for (int x = 0; x < w; ++x) {
      bool left = x < w / 2;
      line += left ? std::string("\x00\x00\xff", 3) : std::string("\xff\x00\x00", 3);  // BGR
    }
    line.resize(row, '\0');
    s += line;
  }
  return s;
}

// A ten-by-ten SVG that carries a script element.
std::string Svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>alert(1)</script></svg>)";
}

// Writes an IHDR with whatever dimensions, bit depth, colour type and interlace flag the caller
// gives. The only IDAT is 64 zero bytes compressed with zlib, whatever size is declared.
std::string PngClaiming(uint32_t w, uint32_t h, uint8_t bitDepth, uint8_t colourType, bool interlaced) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // The compression and filter method bytes are always zero.
  ihdr += {char(bitDepth), char(colourType), 0, 0, char(interlaced ? 1 : 0)};
  pngChunk(out, "IHDR", ihdr);
  std::string zeros(64, '\0'), idat(compressBound(uLong(zeros.size())), '\0');
  uLongf len = uLongf(idat.size());
  compress(reinterpret_cast<Bytef*>(idat.data()), &len, reinterpret_cast<const Bytef*>(zeros.data()),
           uLong(zeros.size()));
  idat.resize(len);
  pngChunk(out, "IDAT", idat);
  pngChunk(out, "IEND", "");
  return out;
}

// Adds only the fields that are set, all in Intel byte order, with coordinate rationals and their
// references in the GPS directory. The saved block is freed with the same allocator before the
// data and allocator are released.
std::string ExifBlock(const ExifFields& tags) {
  ExifMem* mem = exif_mem_new_default();
  ExifData* d = exif_data_new_mem(mem);
  exif_data_unset_option(d, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_byte_order(d, EXIF_BYTE_ORDER_INTEL);
  if (tags.orientation) {
    ExifEntry* e = addEntry(d, mem, EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, *tags.orientation);
  }
  if (!tags.make.empty()) addAscii(d, mem, EXIF_IFD_0, EXIF_TAG_MAKE, tags.make);
  if (!tags.dateTimeOriginal.empty()) addAscii(d, mem, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, tags.dateTimeOriginal);
  if (!tags.latRef.empty()) addAscii(d, mem, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), tags.latRef);
  if (!tags.lat.empty()) addRationals(d, mem, ExifTag(EXIF_TAG_GPS_LATITUDE), tags.lat);
  if (!tags.lngRef.empty()) addAscii(d, mem, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LONGITUDE_REF), tags.lngRef);
  if (!tags.lng.empty()) addRationals(d, mem, ExifTag(EXIF_TAG_GPS_LONGITUDE), tags.lng);
  unsigned char* buf = nullptr;
  unsigned int len = 0;
  exif_data_save_data(d, &buf, &len);
  std::string out(reinterpret_cast<const char*>(buf), len);
  exif_mem_free(mem, buf);
  exif_data_unref(d);
  exif_mem_unref(mem);
  return out;
}

// Keeps its own copy of the bytes so Red and Blue can reload them later. A non-JPEG adds a test
// failure and leaves width and height as Decoded initialises them.
Decoded Decode(std::string_view jpeg) {
  Decoded d;
  d.bytes = std::string(jpeg);
  VipsImage* img = nullptr;
  if (vips_jpegload_buffer(d.bytes.data(), d.bytes.size(), &img, nullptr) != 0) {
    ADD_FAILURE() << "not a JPEG: " << vips_error_buffer();
    vips_error_clear();
    return d;
  }
  d.width = vips_image_get_width(img);
  d.height = vips_image_get_height(img);
  g_object_unref(img);
  return d;
}

namespace {
// Reloads the JPEG on every call and reads one band of the pixel at (x, y), or -1 when the load
// fails or the band does not exist. In the halves image band 0 is red and band 2 is blue.
double band(const std::string& bytes, int x, int y, int b) {
  VipsImage* img = nullptr;
  if (vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &img, nullptr) != 0) return -1;
  double* v = nullptr;
  int n = 0;
  double out = -1;
  if (vips_getpoint(img, &v, &n, x, y, nullptr) == 0 && b < n) out = v[b];
  g_free(v);
  g_object_unref(img);
  return out;
}
}  // namespace

double Decoded::Red(int x, int y) const { return band(bytes, x, y, 0); }
double Decoded::Blue(int x, int y) const { return band(bytes, x, y, 2); }

}  // namespace media::fixtures
