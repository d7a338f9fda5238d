#include "media/photo_service.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "media/image_format.h"

namespace media {
namespace {

// libvips works in strips of whole rows, 128 tall by default: a streamed
// 10000-pixel-wide picture then kept some 60 MB in flight. Strips of 16
// keep a quarter of that, at the same speed. These are only settable as
// libvips' own command-line options.
constexpr const char* kStripOptions[] = {"--vips-tile-height=16", "--vips-fatstrip-height=4"};
// Each libvips thread keeps strips of its own: kRowsInFlight was measured
// with two, so a decode takes the same memory on any machine.
constexpr int kDecodeThreads = 2;

void initVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("wanderkin");
    // Every upload is new: a cache would only hold decoded images in memory.
    vips_cache_set_max(0);
    vips_concurrency_set(kDecodeThreads);
    std::vector<char*> args{const_cast<char*>("wanderkin")};
    for (const char* o : kStripOptions) args.push_back(const_cast<char*>(o));
    int argc = int(args.size());
    char** argv = args.data();
    GOptionContext* options = g_option_context_new(nullptr);
    GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
    vips_add_option_entries(group);
    g_option_context_set_main_group(options, group);
    g_option_context_parse(options, &argc, &argv, nullptr);
    g_option_context_free(options);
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
  Img Ref() const {
    if (p_) g_object_ref(p_);
    return Img(p_);
  }
  int width() const { return vips_image_get_width(p_); }
  int height() const { return vips_image_get_height(p_); }

 private:
  VipsImage* p_ = nullptr;
};

std::string vipsText() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text.empty() ? "failed" : text;
}

core::Error vipsError(std::string_view what) { return core::Error(fmt::format("{}: {}", what, vipsText())); }

// "decode: <reason>", the image's fault.
core::Error refusal(const core::ErrorKind& kind, std::string reason) {
  return core::Error::Wrap("decode", core::Error::Of(kind, std::move(reason)));
}

// A decoder's failure is the image's (damaged, truncated), unless memory
// ran out, which is ours.
core::Error decodeFailure() {
  std::string text = vipsText();
  if (text.find("out of memory") != std::string::npos) return core::Error::Wrap("decode", core::Error(text));
  return refusal(kUndecodableImage, "image cannot be read: " + text);
}

core::Error tooLarge() { return refusal(kUndecodableImage, "image is larger than 100 megapixels"); }

uint64_t megabytes(uint64_t bytes) { return (bytes + 999'999) / 1'000'000; }

// The loader for a sniffed format, header only: pixels are decoded when
// first read, and read once, top to bottom. `shrink` is the JPEG decoder's
// own downscale (1, 2, 4, 8).
int load(ImageFormat f, std::string_view bytes, Img& out, int shrink) {
  void* buf = const_cast<char*>(bytes.data());
  size_t len = bytes.size();
  constexpr auto seq = VIPS_ACCESS_SEQUENTIAL;
  switch (f) {
    case ImageFormat::Jpeg:
      return vips_jpegload_buffer(buf, len, out.out(), "shrink", shrink, "access", seq, nullptr);
    case ImageFormat::Png: return vips_pngload_buffer(buf, len, out.out(), "access", seq, nullptr);
    case ImageFormat::Gif: return vips_gifload_buffer(buf, len, out.out(), "access", seq, nullptr);  // first frame
    case ImageFormat::Tiff: return vips_tiffload_buffer(buf, len, out.out(), "access", seq, nullptr);
    case ImageFormat::Bmp: return vips_magickload_buffer(buf, len, out.out(), "access", seq, nullptr);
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
    if (vips_flatten(img.get(), flat.out(), nullptr)) return core::Fail(decodeFailure());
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
    if (vips_cast_uchar(img.get(), cast.out(), nullptr)) return core::Fail(decodeFailure());
    img = std::move(cast);
  }
  return img;
}

// Resizes to exactly w x h with Lanczos-3.
core::Result<Img> resizeTo(const Img& in, int w, int h) {
  if (in.width() == w && in.height() == h) return in.Ref();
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

// The normalised picture, decoded as it is read.
core::Result<Img> decode(const CheckedImage& image) {
  Img loaded;
  if (load(image.format, image.bytes, loaded, image.shrink)) return core::Fail(decodeFailure());
  return normalise(std::move(loaded));
}

// One output: `shape` cuts and resizes the picture from `source` (held, or
// streaming past), and only its small result is held, to be turned upright
// (a turn reads across rows) and encoded.
template <class Source, class Shape>
core::Result<EncodedImage> derive(const Source& source, int orientation, int quality, const Shape& shape) {
  auto src = source();
  if (!src) return std::unexpected(std::move(src.error()));
  core::Result<Img> shaped = shape(*src);
  if (!shaped) return std::unexpected(std::move(shaped.error()));
  Img held(vips_image_copy_memory(shaped->get()));
  if (!held.get()) return core::Fail(decodeFailure());
  auto up = upright(std::move(held), orientation);
  if (!up) return std::unexpected(std::move(up.error()));
  return encode(*up, quality);
}

}  // namespace

std::pair<int, int> PreviewSize(int w, int h) {
  if (w <= kPreviewBox && h <= kPreviewBox) return {w, h};
  // Integer arithmetic truncates exactly as the rule says; never below one pixel.
  if (w > h) return {kPreviewBox, std::max<int>(1, int(int64_t(kPreviewBox) * h / w))};
  return {std::max<int>(1, int(int64_t(kPreviewBox) * w / h)), kPreviewBox};
}

// How an image of w x h is decoded, within kMaxDecodeMemory: what the
// decoder holds however it is read (HeldBytes), plus the rows streaming
// through libvips' strips and the resampler's window, which grow with the
// width (after a JPEG's own shrink) and not with the height, plus the
// picture itself where it is small enough to be held for both outputs.
core::Result<CheckedImage> plan(ImageFormat f, std::string_view bytes, uint64_t w, uint64_t h, uint64_t pixelBytes) {
  auto held = HeldBytes(f, bytes, w, h, pixelBytes);
  if (!held) return core::Fail(refusal(kUndecodableImage, "malformed image header"));
  uint64_t shrink = f == ImageFormat::Jpeg ? uint64_t(jpegShrink(int(w), int(h))) : 1;
  uint64_t sw = (w + shrink - 1) / shrink, sh = (h + shrink - 1) / shrink;
  uint64_t need = held->bytes + sw * pixelBytes * kRowsInFlight;
  if (need > kMaxDecodeMemory) {
    std::string what = held->bytes > need / 2 ? std::string(held->what) + " is too large" : "image is too wide";
    return core::Fail(refusal(kUndecodableImage, fmt::format("{} to decode: it needs {} MB at once, at most {} MB",
                                                             what, megabytes(need), megabytes(kMaxDecodeMemory))));
  }
  uint64_t source = sw * sh * 3;  // normalised: 8-bit RGB at most
  bool hold = source <= kMaxHeldSource && need + source <= kMaxDecodeMemory;
  return CheckedImage{bytes, f, int(w), int(h), int(shrink), hold};
}

core::Result<CheckedImage> CheckImage(std::string_view bytes) {
  initVips();
  auto format = SniffImage(bytes);
  if (!format) return core::Fail(refusal(kUnsupportedImage, "unsupported image format"));
  // Where the size sits at a fixed place, it is read here, before any
  // decoder sees the bytes; the others are checked on the decoder's header.
  std::optional<std::pair<uint64_t, uint64_t>> claimed;
  std::optional<BmpHeader> bmp;
  if (*format == ImageFormat::Bmp) {
    bmp = ReadBmpHeader(bytes);
    if (!bmp) return core::Fail(refusal(kUndecodableImage, "malformed bitmap header"));
    claimed = {uint64_t(bmp->width), uint64_t(bmp->height)};
  } else if (*format == ImageFormat::Png) {
    claimed = ReadPngSize(bytes);
  }
  if (claimed && claimed->first * claimed->second > kMaxPixels) return core::Fail(tooLarge());
  // ImageMagick decodes a bitmap whole as it reads the header: a bitmap is
  // judged on its own header, and first decoded in its turn.
  if (bmp) return plan(*format, bytes, claimed->first, claimed->second, bmp->bitsPerPixel == 32 ? 4 : 3);
  Img header;
  if (load(*format, bytes, header, 1)) return core::Fail(decodeFailure());
  int w = header.width(), h = header.height();
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return core::Fail(tooLarge());
  uint64_t pixelBytes =
      uint64_t(vips_image_get_bands(header.get())) * vips_format_sizeof(vips_image_get_format(header.get()));
  uint64_t decoded = uint64_t(w) * uint64_t(h) * pixelBytes;
  if (decoded > kMaxDecodedBytes) {
    return core::Fail(refusal(kUndecodableImage,
                              fmt::format("image is too large to decode: {} MB of pixels, at most {} MB",
                                          megabytes(decoded), megabytes(kMaxDecodedBytes))));
  }
  return plan(*format, bytes, uint64_t(w), uint64_t(h), pixelBytes);
}

core::Result<DerivedImages> MakeDerivedImages(const CheckedImage& image, int orientation) {
  initVips();
  // A small picture is decoded once and held for both outputs; a larger one
  // is decoded afresh for each, read once top to bottom, never held whole.
  std::optional<Img> whole;
  if (image.holdSource) {
    auto decoded = decode(image);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    Img pixels(vips_image_copy_memory(decoded->get()));
    if (!pixels.get()) return core::Fail(decodeFailure());
    whole = std::move(pixels);
  }
  auto source = [&]() -> core::Result<Img> { return whole ? whole->Ref() : decode(image); };

  // Sizes are worked out on the upright picture, then made on the stored one.
  int w = image.width, h = image.height;
  bool swap = swapsSides(orientation);
  auto [pw, ph] = PreviewSize(swap ? h : w, swap ? w : h);
  auto preview = derive(source, orientation, kPreviewQuality,
                        [&](const Img& src) { return resizeTo(src, swap ? ph : pw, swap ? pw : ph); });
  if (!preview) return std::unexpected(std::move(preview.error()));
  // Cover: the centred square of the source, scaled to the thumbnail.
  auto thumbnail = derive(source, orientation, kThumbQuality, [](const Img& src) -> core::Result<Img> {
    int sw = src.width(), sh = src.height(), side = std::min(sw, sh);
    Img square;
    if (vips_extract_area(src.get(), square.out(), (sw - side) / 2, (sh - side) / 2, side, side, nullptr)) {
      return core::Fail(vipsError("crop"));
    }
    return resizeTo(square, kThumbSide, kThumbSide);
  });
  if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
  return DerivedImages{std::move(*preview), std::move(*thumbnail)};
}

core::Result<DerivedImages> MakeDerivedImages(std::string_view bytes, int orientation) {
  auto image = CheckImage(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  return MakeDerivedImages(*image, orientation);
}

PhotoService::PhotoService(int decodesAtOnce) : turns_(std::max(1, decodesAtOnce)) { initVips(); }

core::Result<ProcessedPhoto> PhotoService::Process(std::string_view bytes) const {
  auto image = CheckImage(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  ExifInfo exif = ExtractExif(bytes);
  auto derived = [&] {
    turns_.acquire();
    auto made = MakeDerivedImages(*image, exif.orientation);
    turns_.release();
    return made;
  }();
  if (!derived) return std::unexpected(std::move(derived.error()));
  return ProcessedPhoto{.images = std::move(*derived),
                        .Lat = exif.lat,
                        .Lng = exif.lng,
                        .TakenAt = exif.takenAt,
                        .ExifData = std::move(exif.tags)};
}

}  // namespace media
