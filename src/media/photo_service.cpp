#include "media/photo_service.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <mutex>

#include "media/image_format.h"

namespace media {
namespace {

void initVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("wanderkin");
    // Every upload is new: a cache would only hold decoded images in memory.
    vips_cache_set_max(0);
  });
}

// Owns one VipsImage reference.
class Img {
 public:
  Img() = default;
  explicit Img(VipsImage* p) : p_(p) {}
  ~Img() {
    if (p_) g_object_unref(p_);
  }
  Img(Img&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Img& operator=(Img&& o) noexcept {
    if (this != &o) {
      if (p_) g_object_unref(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  VipsImage* get() const { return p_; }
  VipsImage** out() { return &p_; }
  int width() const { return vips_image_get_width(p_); }
  int height() const { return vips_image_get_height(p_); }

 private:
  VipsImage* p_ = nullptr;
};

core::Error vipsError(std::string_view what) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return core::Error(fmt::format("{}: {}", what, text.empty() ? "failed" : text));
}

core::Error decodeError(std::string text) { return core::Error::Wrap("decode", core::Error(std::move(text))); }

// The loader for a sniffed format, header only: pixels are decoded when
// first read. `shrink` is the JPEG decoder's own downscale (1, 2, 4, 8).
int load(ImageFormat f, std::string_view bytes, Img& out, int shrink) {
  void* buf = const_cast<char*>(bytes.data());
  size_t len = bytes.size();
  switch (f) {
    case ImageFormat::Jpeg: return vips_jpegload_buffer(buf, len, out.out(), "shrink", shrink, nullptr);
    case ImageFormat::Png: return vips_pngload_buffer(buf, len, out.out(), nullptr);
    case ImageFormat::Gif: return vips_gifload_buffer(buf, len, out.out(), nullptr);  // first frame
    case ImageFormat::Tiff: return vips_tiffload_buffer(buf, len, out.out(), nullptr);
    case ImageFormat::Bmp: return vips_magickload_buffer(buf, len, out.out(), nullptr);
  }
  return -1;
}

// The largest decoder shrink that still leaves enough pixels for both
// outputs, so a 12-megapixel photo is never decoded at full size.
int jpegShrink(int w, int h) {
  double preview = std::max(w, h) > kPreviewBox ? double(kPreviewBox) / std::max(w, h) : 1.0;
  double thumb = double(kThumbSide) / std::min(w, h);
  double need = std::max(preview, thumb);
  for (int s : {8, 4, 2}) {
    if (s * need <= 1.0) return s;
  }
  return 1;
}

// Flattens alpha onto black and brings the pixels to 8-bit sRGB or grey.
core::Result<Img> normalise(Img img) {
  if (vips_image_hasalpha(img.get())) {
    Img flat;
    if (vips_flatten(img.get(), flat.out(), nullptr)) return core::Fail(vipsError("decode"));
    img = std::move(flat);
  }
  VipsInterpretation want = vips_image_get_bands(img.get()) < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (vips_image_guess_interpretation(img.get()) != want || vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    Img conv;
    if (vips_colourspace(img.get(), conv.out(), want, nullptr) == 0) {
      img = std::move(conv);
    } else {
      vips_error_clear();
    }
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    Img cast;
    if (vips_cast_uchar(img.get(), cast.out(), nullptr)) return core::Fail(vipsError("decode"));
    img = std::move(cast);
  }
  return img;
}

// Resizes to exactly w x h with Lanczos-3.
core::Result<Img> resizeTo(const Img& in, int w, int h) {
  if (in.width() == w && in.height() == h) {
    Img same(in.get());
    g_object_ref(in.get());
    return same;
  }
  Img out;
  double hs = double(w) / in.width(), vs = double(h) / in.height();
  if (vips_resize(in.get(), out.out(), hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) {
    return core::Fail(vipsError("resize"));
  }
  if (out.width() != w || out.height() != h) {
    // Rounding in the resampler: trim or pad the last row or column.
    Img exact;
    if (vips_embed(out.get(), exact.out(), 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr)) {
      return core::Fail(vipsError("resize"));
    }
    out = std::move(exact);
  }
  return out;
}

struct Turn {
  VipsAngle angle;
  bool flip;
};
// EXIF orientation 1..8 -> clockwise turn, then a horizontal mirror.
constexpr Turn kTurns[9] = {{VIPS_ANGLE_D0, false},   {VIPS_ANGLE_D0, false},  {VIPS_ANGLE_D0, true},
                            {VIPS_ANGLE_D180, false}, {VIPS_ANGLE_D180, true}, {VIPS_ANGLE_D90, true},
                            {VIPS_ANGLE_D90, false},  {VIPS_ANGLE_D270, true}, {VIPS_ANGLE_D270, false}};

bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

core::Result<Img> upright(Img img, int orientation) {
  if (orientation < 1 || orientation > 8) return img;
  const Turn& t = kTurns[orientation];
  if (t.angle != VIPS_ANGLE_D0) {
    Img r;
    if (vips_rot(img.get(), r.out(), t.angle, nullptr)) return core::Fail(vipsError("rotate"));
    img = std::move(r);
  }
  if (t.flip) {
    Img f;
    if (vips_flip(img.get(), f.out(), VIPS_DIRECTION_HORIZONTAL, nullptr)) return core::Fail(vipsError("rotate"));
    img = std::move(f);
  }
  return img;
}

core::Result<EncodedImage> encode(const Img& img, int quality) {
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(img.get(), &buf, &len, "Q", quality, "strip", TRUE, nullptr)) {
    return core::Fail(vipsError("encode"));
  }
  EncodedImage out{std::string(static_cast<const char*>(buf), len), img.width(), img.height()};
  g_free(buf);
  return out;
}

}  // namespace

std::pair<int, int> PreviewSize(int w, int h) {
  if (w <= kPreviewBox && h <= kPreviewBox) return {w, h};
  // Integer arithmetic truncates exactly as the rule says; never below one pixel.
  if (w > h) return {kPreviewBox, std::max<int>(1, int(int64_t(kPreviewBox) * h / w))};
  return {std::max<int>(1, int(int64_t(kPreviewBox) * w / h)), kPreviewBox};
}

core::Result<DerivedImages> MakeDerivedImages(std::string_view bytes, int orientation) {
  initVips();
  auto format = SniffImage(bytes);
  if (!format) return core::Fail(decodeError("unsupported image format"));
  // Where the size sits at a fixed place, it is read here, before any
  // decoder sees the bytes; the others are checked on the decoder's header.
  std::optional<std::pair<uint64_t, uint64_t>> claimed;
  if (*format == ImageFormat::Bmp) {
    auto bmp = ReadBmpHeader(bytes);
    if (!bmp) return core::Fail(decodeError("malformed bitmap header"));
    claimed = {uint64_t(bmp->width), uint64_t(bmp->height)};
  } else if (*format == ImageFormat::Png) {
    claimed = ReadPngSize(bytes);
  }
  if (claimed && claimed->first * claimed->second > kMaxPixels) {
    return core::Fail(decodeError("image is larger than 100 megapixels"));
  }
  Img img;
  if (load(*format, bytes, img, 1)) return core::Fail(vipsError("decode"));
  int w = img.width(), h = img.height();
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) {
    return core::Fail(decodeError("image is larger than 100 megapixels"));
  }
  if (*format == ImageFormat::Jpeg) {
    if (int s = jpegShrink(w, h); s > 1) {
      Img small;
      if (load(*format, bytes, small, s)) return core::Fail(vipsError("decode"));
      img = std::move(small);
    }
  }
  // Decode once; both outputs are made from these pixels.
  Img pixels(vips_image_copy_memory(img.get()));
  if (!pixels.get()) return core::Fail(vipsError("decode"));
  auto ready = normalise(std::move(pixels));
  if (!ready) return std::unexpected(std::move(ready.error()));
  const Img& src = *ready;

  // Sizes are worked out on the upright picture, then made on the stored one.
  bool swap = swapsSides(orientation);
  int uw = swap ? h : w, uh = swap ? w : h;
  auto [pw, ph] = PreviewSize(uw, uh);
  auto preview = resizeTo(src, swap ? ph : pw, swap ? pw : ph);
  if (!preview) return std::unexpected(std::move(preview.error()));
  auto previewUp = upright(std::move(*preview), orientation);
  if (!previewUp) return std::unexpected(std::move(previewUp.error()));

  // Cover: the centred square of the source, scaled to the thumbnail.
  int sw = src.width(), sh = src.height(), side = std::min(sw, sh);
  Img square;
  if (vips_extract_area(src.get(), square.out(), (sw - side) / 2, (sh - side) / 2, side, side, nullptr)) {
    return core::Fail(vipsError("crop"));
  }
  auto thumb = resizeTo(square, kThumbSide, kThumbSide);
  if (!thumb) return std::unexpected(std::move(thumb.error()));
  auto thumbUp = upright(std::move(*thumb), orientation);
  if (!thumbUp) return std::unexpected(std::move(thumbUp.error()));

  auto p = encode(*previewUp, kPreviewQuality);
  if (!p) return std::unexpected(std::move(p.error()));
  auto t = encode(*thumbUp, kThumbQuality);
  if (!t) return std::unexpected(std::move(t.error()));
  return DerivedImages{std::move(*p), std::move(*t)};
}

PhotoService::PhotoService() { initVips(); }

core::Result<ProcessedPhoto> PhotoService::Process(std::string_view bytes) const {
  ExifInfo exif = ExtractExif(bytes);
  auto derived = MakeDerivedImages(bytes, exif.orientation);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return ProcessedPhoto{.images = std::move(*derived),
                        .Lat = exif.lat,
                        .Lng = exif.lng,
                        .TakenAt = exif.takenAt,
                        .ExifData = std::move(exif.tags)};
}

}  // namespace media
