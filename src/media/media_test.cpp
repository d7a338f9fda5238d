/*
 * Tests the upload image pipeline from raw bytes to preview and thumbnail JPEGs, using small
 * fixture images built in memory. Most cases call MakeDerivedImages on bytes, which runs
 * CheckImage's sniffing and header limits before any decoding, then checks the decoded outputs'
 * sizes and colours. Refusal cases compare exact error texts, so the wording in the service and
 * its figures are pinned here. The EXIF tests feed hand-built blocks to ExtractExif, both
 * well-formed and damaged.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>

#include "media/exif.h"
#include "media/image_fixtures.h"
#include "media/image_format.h"
#include "media/photo_service.h"

namespace media {
namespace {

namespace fx = fixtures;

TEST(DerivedImages, HaveExactSizesForEveryShape) {
  struct Case {
    int w, h;
    int pw, ph;
  };
  // Worked through PreviewSize: 4000 x 3000 gives 1200 x 1200*3000/4000 = 900; 1201 x 7 gives
  // 8400/1201 = 6.99, truncated to 6; 5000 x 2 gives 0.48, truncated to 0 and raised to 1.
  const Case cases[] = {
      {4000, 3000, 1200, 900},  // wider: width 1200
      {3000, 4000, 900, 1200},  // taller: height 1200
      {1000, 1001, 1000, 1001}, // fits: not enlarged
      {100, 50, 100, 50},       // tiny: thumbnail enlarged below
      {1201, 7, 1200, 6},       // truncated toward zero
      {5000, 2, 1200, 1},       // never below one pixel
      {1300, 1300, 1200, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto d = MakeDerivedImages(fx::Jpeg(c.w, c.h), 1);
    ASSERT_TRUE(d) << d.error().Text();
    auto p = fx::Decode(d->preview.jpeg);
    auto t = fx::Decode(d->thumbnail.jpeg);
    EXPECT_EQ(p.width, c.pw);
    EXPECT_EQ(p.height, c.ph);
    // The thumbnail is always the fixed square, even when the preview is smaller, as in the 100 x
    // 50 case.
    EXPECT_EQ(t.width, 300);
    EXPECT_EQ(t.height, 300);
  }
}

TEST(DerivedImages, ThumbnailIsTheCentreOfTheSource) {
  // 4000 x 3000, red left half, blue right half: the centre square
  // (x 500..3500) still splits at its middle.
  auto d = MakeDerivedImages(fx::Jpeg(4000, 3000), 1);
  ASSERT_TRUE(d) << d.error().Text();
  auto t = fx::Decode(d->thumbnail.jpeg);
  // The 3000-wide centre square, scaled to 300, has its red/blue split at x = 150, so x = 10 and x
  // = 290 sit well inside each half.
  EXPECT_GT(t.Red(10, 150), 200);
  EXPECT_GT(t.Blue(290, 150), 200);
  EXPECT_LT(t.Red(290, 150), 60);
}

TEST(DerivedImages, AcceptOnlySniffedFormats) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Every refusal, whether unsniffed or undecodable, is wrapped as "decode: ..." by the service,
  // which the loop checks.
  const Case cases[] = {
      {"png with alpha", fx::Png(40, 30, true), true},
      {"gif", fx::Gif(40, 30), true},
      {"bmp", fx::Bmp(40, 30), true},
      {"tiff", fx::Tiff(40, 30), true},
      {"webp", fx::WebP(40, 30), false},
      {"svg", fx::Svg(), false},
      {"pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF", false},
      {"heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24), false},
      {"empty", "", false},
      {"text", "hello", false},
      {"truncated jpeg", fx::Jpeg(40, 30).substr(0, 20), false},
      {"bitmap header only", fx::Bmp(40, 30).substr(0, 54), false},
      {"bitmap with a bad depth", [] { auto b = fx::Bmp(4, 4); b[28] = 7; return b; }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDerivedImages(c.bytes, 1);
    EXPECT_EQ(bool(d), c.ok) << (d ? "" : d.error().Text());
    if (!d) {
      EXPECT_TRUE(d.error().Text().starts_with("decode: ")) << d.error().Text();
    }
    if (d) {
      EXPECT_EQ(fx::Decode(d->preview.jpeg).width, 40);
      EXPECT_EQ(fx::Decode(d->thumbnail.jpeg).width, 300);
    }
  }
}

TEST(DerivedImages, RefuseClaimsAboveOneHundredMegapixelsBeforeDecoding) {
  // 100'000 x 100'001 and 10'001 x 10'000 (100,010,000) both exceed the cap; the PNG size is read
  // from IHDR before any loader runs.
  const std::pair<const char*, std::string> cases[] = {
      {"png", fx::PngClaiming(100'000, 100'001)},
      {"png 10001 x 10000", fx::PngClaiming(10'001, 10'000)},
      {"jpeg", [] {
         auto j = fx::Jpeg(8, 8);
         size_t sof = j.find("\xFF\xC0");
         // Offsets after the FF C0 marker: length at +2, precision at +4, then height and width
         // big-endian; 0x4E20 is 20000, so 400 megapixels.
         j[sof + 5] = char(0x4E), j[sof + 6] = char(0x20);  // height 20000
         j[sof + 7] = char(0x4E), j[sof + 8] = char(0x20);  // width 20000
         return j;
       }()},
      {"bmp", [] {
         auto b = fx::Bmp(4, 4);
         // Little-endian width at 18 and height at 22; 0x2710 = 10000, 0x2711 = 10001. The fourth
         // byte of each stays zero from the 4 x 4 original.
         b[18] = char(0x10), b[19] = char(0x27), b[20] = 0;  // width 10000
         b[22] = char(0x11), b[23] = char(0x27), b[24] = 0;  // height 10001
         return b;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto d = MakeDerivedImages(bytes, 1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Text(), "decode: image is larger than 100 megapixels");
  }
}

TEST(DerivedImages, RefuseFromTheHeaderWhatCannotBeDecodedInBoundedMemory) {
  auto patched = [](std::string bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes[at++] = char(v);
    return bytes;
  };
  auto sof2 = [&](int w, int h) {
    auto j = fx::ProgressiveJpeg(16, 16);
    // The same SOF layout as above, written big-endian, height first.
    size_t at = j.find("\xFF\xC2") + 5;
    return patched(j, at, {uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w)});
  };
  // The first frame's size, which the canvas grows to.
  auto gifFrame = [&](int w, int h) {
    auto g = fx::Gif(8, 8);
    // Matches the GIF image descriptor of the 8 x 8 fixture (separator, left 0, top 0, width 8,
    // height 8); +5 lands on its little-endian width.
    size_t at = g.find(std::string("\x2C\0\0\0\0\x08\0\x08\0", 9)) + 5;
    return patched(g, at, {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)});
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Worked figures: 7100 x 7100 x 8 bytes (16-bit RGBA) = 403,280,000, rounded up to 404 MB. A
  // 5000 x 5000 RGBA interlaced PNG holds 100 MB, and the rows in flight make 108. A 6000 x 6000
  // GIF canvas holds 144 MB of the 154. A 3000 x 3000 bitmap holds 9M x 20 = 180 MB of the 184.
  const Case cases[] = {
      // Under the pixel cap, over the decoded-bytes cap: 403 MB from 200 bytes.
      {"16-bit RGBA png", fx::PngClaiming(7100, 7100, 16, 6),
       "decode: image is too large to decode: 404 MB of pixels, at most 400 MB"},
      {"interlaced png", fx::PngClaiming(5000, 5000, 8, 6, true),
       "decode: interlaced PNG is too large to decode: it needs 108 MB at once, at most 48 MB"},
      {"progressive jpeg", sof2(10000, 10000),
       "decode: progressive JPEG is too large to decode: it needs 602 MB at once, at most 48 MB"},
      {"gif canvas", gifFrame(6000, 6000),
       "decode: GIF is too large to decode: it needs 154 MB at once, at most 48 MB"},
      {"bitmap", patched(fx::Bmp(4, 4), 18, {0xB8, 0x0B, 0, 0, 0xB8, 0x0B}),  // 3000 x 3000
       "decode: bitmap is too large to decode: it needs 184 MB at once, at most 48 MB"},
      {"wide png", fx::PngClaiming(40000, 10, 8, 6),
       "decode: image is too wide to decode: it needs 64 MB at once, at most 48 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDerivedImages(c.bytes, 1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Text(), c.error);
    EXPECT_TRUE(d.error().Is(kUndecodableImage));
  }
  // Nothing of that size was ever allocated for pixels.
  EXPECT_LT(vips_tracked_get_mem_highwater(), size_t(100'000'000));
}

TEST(DerivedImages, AreTheSameStreamedAsDecodedWhole) {
  const std::pair<const char*, std::string> cases[] = {
      {"jpeg shrunk on load", fx::Jpeg(2600, 1400)},
      {"png with alpha", fx::Png(700, 500, true)},
      {"gif", fx::Gif(310, 320)},
      {"tiff", fx::Tiff(500, 1300)},
      {"bmp", fx::Bmp(640, 480)},
  };
  for (const auto& [name, bytes] : cases) {
    // Orientation 6 swaps the sides, so both paths also go through the preview size worked out on
    // the upright picture.
    for (int orientation : {1, 6}) {
      SCOPED_TRACE(testing::Message() << name << ", orientation " << orientation);
      auto image = CheckImage(bytes);
      ASSERT_TRUE(image) << image.error().Text();
      // Forcing holdSource both ways on the same checked image: the held and streamed paths must
      // yield byte-identical JPEGs.
      CheckedImage whole = *image, streamed = *image;
      whole.holdSource = true;
      streamed.holdSource = false;
      auto a = MakeDerivedImages(whole, orientation);
      auto b = MakeDerivedImages(streamed, orientation);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->preview.jpeg == b->preview.jpeg);
      EXPECT_TRUE(a->thumbnail.jpeg == b->thumbnail.jpeg);
    }
  }
  // Large enough once decoded, a picture streams on its own.
  auto big = CheckImage(fx::Png(2400, 2400));
  ASSERT_TRUE(big);
  // 2400 x 2400 x 3 bytes = 17.28 MB of normalised source is not held.
  EXPECT_FALSE(big->holdSource);
  // jpegShrink(4000, 3000): need = max(1200/4000, 300/3000) = 0.3; 8 and 4 give 2.4 and 1.2, 2
  // gives 0.6, so shrink 2 and a 2000 x 1500 source of 9 MB.
  EXPECT_TRUE(CheckImage(fx::Jpeg(4000, 3000))->holdSource);
}

TEST(DerivedImages, AreTurnedUprightByTheOrientation) {
  // Stored 400 x 200, red left; orientation 6 means "turn 90 degrees
  // clockwise to view": the red half ends up on top.
  auto d = MakeDerivedImages(fx::Jpeg(400, 200), 6);
  ASSERT_TRUE(d) << d.error().Text();
  auto p = fx::Decode(d->preview.jpeg);
  // Sides swap: PreviewSize(200, 400) fits, the stored 400 x 200 is not resized, then it is turned
  // 90 degrees.
  EXPECT_EQ(p.width, 200);
  EXPECT_EQ(p.height, 400);
  EXPECT_GT(p.Red(100, 10), 200);
  EXPECT_GT(p.Blue(100, 390), 200);
  // A portrait 1600 x 3000 photo stored sideways (3000 x 1600).
  auto big = MakeDerivedImages(fx::Jpeg(3000, 1600), 8);
  ASSERT_TRUE(big) << big.error().Text();
  auto bp = fx::Decode(big->preview.jpeg);
  // Orientation 8 swaps too: PreviewSize(1600, 3000) gives 1200*1600/3000 = 640 x 1200, made as
  // 1200 x 640 on the stored picture and then turned.
  EXPECT_EQ(bp.width, 640);
  EXPECT_EQ(bp.height, 1200);
  auto bt = fx::Decode(big->thumbnail.jpeg);
  EXPECT_EQ(bt.width, 300);
  EXPECT_EQ(bt.height, 300);
}

TEST(Exif, ReadsPositionTimeAndTagsInTheirTextForms) {
  std::string block = fx::ExifBlock({.orientation = 6,
                                     .lat = {{35, 1}, {40, 1}, {2315, 100}},
                                     .lng = {{139, 1}, {45, 1}, {0, 1}},
                                     .latRef = "N",
                                     .lngRef = "W",
                                     .dateTimeOriginal = "2024:07:15 09:30:05",
                                     .make = "Wanderkin Cam"});
  auto info = ExtractExif(fx::Jpeg(16, 16, block));
  ASSERT_TRUE(info.lat && info.lng);
  // 35 + 40/60 + 23.15/3600 = 35.673097222; the W reference makes 139 + 45/60 = 139.75 negative.
  EXPECT_NEAR(*info.lat, 35.673097222, 1e-9);
  EXPECT_NEAR(*info.lng, -139.75, 1e-9);
  ASSERT_TRUE(info.takenAt);
  EXPECT_EQ(core::FormatRfc3339(*info.takenAt), "2024-07-15T09:30:05Z");
  EXPECT_EQ(info.orientation, 6);
  // Rationals are kept in their text form as numerator and denominator pairs, not reduced.
  EXPECT_EQ(info.tags.at("GPSLatitude"), "[{35 1} {40 1} {2315 100}]");
  EXPECT_EQ(info.tags.at("GPSLatitudeRef"), "N");
  EXPECT_EQ(info.tags.at("Orientation"), "6");
  EXPECT_EQ(info.tags.at("Make"), "Wanderkin Cam");
  EXPECT_EQ(info.tags.at("DateTimeOriginal"), "2024:07:15 09:30:05");

  auto south = ExtractExif(fx::Jpeg(8, 8, fx::ExifBlock({.lat = {{35, 1}, {40, 1}, {2315, 100}}, .latRef = "S"})));
  ASSERT_TRUE(south.lat);
  EXPECT_NEAR(*south.lat, -35.673097222, 1e-9);
  // The block is found by content in any container, a PNG here.
  auto inPng = ExtractExif(fx::Png(8, 8) + fx::ExifBlock({.make = "X"}));
  EXPECT_EQ(inPng.tags.at("Make"), "X");
}

TEST(Exif, UnusableValuesGiveNothingAndHostileBlocksDoNoHarm) {
  // A latitude of two components gives no value, while the three-part longitude beside it still
  // does.
  auto two = ExtractExif(fx::Jpeg(8, 8, fx::ExifBlock({.lat = {{35, 1}, {40, 1}}, .lng = {{1, 1}, {2, 1}, {3, 1}}})));
  EXPECT_FALSE(two.lat);
  EXPECT_TRUE(two.lng);
  // A zero denominator drops the coordinate, but the raw tag text is still recorded.
  auto zero = ExtractExif(fx::Jpeg(8, 8, fx::ExifBlock({.lat = {{35, 0}, {40, 1}, {0, 1}}})));
  EXPECT_FALSE(zero.lat);
  EXPECT_EQ(zero.tags.at("GPSLatitude"), "[{35 0} {40 1} {0 1}]");
  // Beyond the poles or the date line: no position, the tags as they are.
  auto beyond = ExtractExif(fx::Jpeg(
      8, 8, fx::ExifBlock({.lat = {{90, 1}, {0, 1}, {1, 1}}, .lng = {{180, 1}, {0, 1}, {1, 1}}, .latRef = "S"})));
  EXPECT_FALSE(beyond.lat);
  EXPECT_FALSE(beyond.lng);
  EXPECT_EQ(beyond.tags.at("GPSLatitude"), "[{90 1} {0 1} {1 1}]");
  auto edge = ExtractExif(fx::Jpeg(
      8, 8, fx::ExifBlock({.lat = {{90, 1}, {0, 1}, {0, 1}}, .lng = {{180, 1}, {0, 1}, {0, 1}}, .lngRef = "W"})));
  // Exactly 90 and 180 are accepted; one second more, as above, is refused.
  EXPECT_EQ(edge.lat, 90);
  EXPECT_EQ(edge.lng, -180);
  auto badTime = ExtractExif(fx::Jpeg(8, 8, fx::ExifBlock({.dateTimeOriginal = "0000:00:00 00:00:00"})));
  EXPECT_FALSE(badTime.takenAt);

  std::string good = fx::ExifBlock({.lat = {{35, 1}, {40, 1}, {2315, 100}}, .latRef = "N", .make = "Cam"});
  std::vector<std::string> hostile = {
      "", std::string("Exif\0\0", 6), std::string("Exif\0\0II*\0\xff\xff\xff\x7f", 14),
      std::string("Exif\0\0MM\0*\0\0\0\x08\xff\xff", 16),
  };
  // Cuts every 7 bytes and inverted bytes every 5: any result is allowed, as long as nothing
  // crashes and a reported coordinate is finite.
  for (size_t cut = 6; cut < good.size(); cut += 7) hostile.push_back(good.substr(0, cut));
  for (size_t i = 0; i < good.size(); i += 5) {
    std::string flipped = good;
    flipped[i] = char(~flipped[i]);
    hostile.push_back(flipped);
  }
  for (const auto& h : hostile) {
    auto info = ExtractExif(h);
    if (info.lat) {
      EXPECT_TRUE(std::isfinite(*info.lat));
    }
    if (info.lng) {
      EXPECT_TRUE(std::isfinite(*info.lng));
    }
  }
  EXPECT_TRUE(ExtractExif("no exif here").tags.empty());
}

TEST(ExifTime, ParsesOnlyTheExactForm) {
  // 2024 is a leap year, so 29 February passes; the 2023 date below does not.
  EXPECT_TRUE(ParseExifTime("2024:02:29 23:59:59"));
  for (const char* bad : {"2023:02:29 10:00:00", "2024:13:01 10:00:00", "2024:07:15 24:00:00", "2024-07-15 09:30:05",
                          "2024:07:15T09:30:05", "2024:07:15 09:30", "2024:07:15 09:30:05Z", "+024:07:15 09:30:05"}) {
    EXPECT_FALSE(ParseExifTime(bad)) << bad;
  }
}

TEST(PhotoService, ProcessesBytesIntoPreviewThumbnailAndFacts) {
  PhotoService photos;
  auto r = photos.Process(fx::Png(50, 40));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(fx::Decode(r->images.preview.jpeg).width, 50);
  EXPECT_EQ(fx::Decode(r->images.thumbnail.jpeg).width, 300);
  EXPECT_FALSE(r->Lat);
  // A PNG fixture carries no EXIF block, so no tags at all are recorded.
  EXPECT_TRUE(r->ExifData.empty());

  auto located = photos.Process(fx::Jpeg(16, 16, fx::ExifBlock({.lat = {{41, 1}, {0, 1}, {0, 1}},
                                                                .lng = {{12, 1}, {0, 1}, {0, 1}},
                                                                .latRef = "N",
                                                                .lngRef = "E",
                                                                .dateTimeOriginal = "2024:07:15 09:30:05"})));
  ASSERT_TRUE(located) << located.error().Text();
  EXPECT_DOUBLE_EQ(located->Lat.value_or(0), 41);
  EXPECT_DOUBLE_EQ(located->Lng.value_or(0), 12);
  EXPECT_TRUE(located->TakenAt);
  EXPECT_FALSE(located->ExifData.empty());

  auto webp = photos.Process(fx::WebP(10, 10));
  ASSERT_FALSE(webp);
  // Process refuses on CheckImage before any EXIF is read or decode slot taken.
  EXPECT_TRUE(webp.error().Text().starts_with("decode")) << webp.error().Text();
}

}  // namespace
}  // namespace media
