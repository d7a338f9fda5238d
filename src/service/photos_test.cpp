// Where the photos' owner puts their files: the key layout on the media
// store and the file names a key may hold.
#include "service/photos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "storage/local_storage.h"
#include "support/small_disk.h"

namespace service {
namespace {

TEST(SafeFileName, KeepsOnlyKeySafeCharacters) {
  // Per these cases, slashes and spaces go but dots stay, so "../../etc/passwd" keeps its four
  // dots; a name of dots only, or nothing, becomes "video"; the long name keeps its extension at
  // exactly 100 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"clip.mov", "clip.mov"},
      {"../../etc/passwd", "....etcpasswd"},
      {"my clip (1).mp4", "myclip1.mp4"},
      {"x.html", "x.html"},
      {"..", "video"},
      {"", "video"},
      {"caf\xc3\xa9.mp4", "caf.mp4"},
      {std::string(150, 'a') + ".mp4", std::string(96, 'a') + ".mp4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeFileName(in), out) << in;
}

class PhotoFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory named by the process id keeps parallel runs apart; removing it first clears any
    // files a crashed earlier run left behind.
    dir_ = std::filesystem::temp_directory_path() / ("wk-photo-files-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    auto s = storage::LocalStorage::New(dir_.string());
    ASSERT_TRUE(s);
    store_.emplace(std::move(*s));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read(const std::string& key) {
    auto o = store_->Get(key);
    EXPECT_TRUE(o) << o.error().Text();
    if (!o) return "";
    std::string out;
    // Reads chunks until Next yields none or an empty one.
    while (auto p = (*o)->Next()) {
      if (p->empty()) break;
      out.append(*p);
    }
    return out;
  }
  std::filesystem::path dir_;
  std::optional<storage::LocalStorage> store_;
};

TEST_F(PhotoFilesTest, StoresTheUploadUnchangedBesideItsPreviewAndThumbnail) {
  model::Photo trip;
  trip.TripID = "trip-1";
  ASSERT_TRUE(StorePhotoFiles(*store_, trip, {.original = "orig", .preview = "prev", .thumbnail = "thumb"}));
  ASSERT_TRUE(trip.R2Key.starts_with("photos/trip-1/") && trip.R2Key.ends_with("-original.jpg")) << trip.R2Key;
  std::string prefix = trip.R2Key.substr(0, trip.R2Key.size() - std::string("-original.jpg").size());
  // 36 is the length of a textual uuid: 32 hex digits and 4 hyphens.
  EXPECT_EQ(prefix.size(), std::string("photos/trip-1/").size() + 36) << prefix;  // a uuid
  EXPECT_EQ(trip.PreviewKey, prefix + "-preview.jpg");
  EXPECT_EQ(trip.ThumbnailKey, prefix + "-thumb.jpg");
  EXPECT_EQ(read(trip.R2Key), "orig");
  EXPECT_EQ(read(trip.PreviewKey), "prev");
  EXPECT_EQ(read(trip.ThumbnailKey), "thumb");
  // The public URL of a key is the key under /media/.
  EXPECT_EQ(store_->PublicURL(trip.ThumbnailKey), "/media/" + prefix + "-thumb.jpg");

  model::Photo album;
  album.AlbumID = "album-1";
  ASSERT_TRUE(StorePhotoFiles(*store_, album, {.original = "a", .preview = "b", .thumbnail = "c"}));
  // A photo with an album and no trip is stored under its album's folder.
  EXPECT_TRUE(album.R2Key.starts_with("photos/albums/album-1/")) << album.R2Key;
}

TEST_F(PhotoFilesTest, StoresVideosUnderSafeNames) {
  model::Photo row;
  row.TripID = "t1";
  storage::BytesReader body("not really a video");
  auto v = StoreVideo(*store_, row, body, "../clip one.mov");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_TRUE(row.R2Key.starts_with("videos/t1/")) << row.R2Key;
  // "../clip one.mov" loses its slash and space, leaving "..clipone.mov" after the uuid and a
  // hyphen.
  EXPECT_TRUE(row.R2Key.ends_with("-..clipone.mov")) << row.R2Key;
  EXPECT_EQ(store_->PublicURL(row.R2Key), "/media/" + row.R2Key);
  EXPECT_EQ(read(row.R2Key), "not really a video");
}

// A file that finds the disk full fails the whole photo: what was stored
// before it goes, and the row keeps no key.
TEST(PhotoFilesOnAFullDisk, APartThatFindsNoRoomTakesTheStoredPartsWithIt) {
  testsupport::SmallDisk disk(1 << 20);
  // A small disk cannot be made everywhere; the test is skipped then, not failed.
  if (!disk.Ok()) GTEST_SKIP() << disk.Why();
  auto store = storage::LocalStorage::New(disk.Path().string());
  ASSERT_TRUE(store);
  disk.Fill(8 * 1024);  // room for the original, not for the preview
  model::Photo row;
  row.TripID = "trip-1";
  // The 4096-byte original fits, the 64 KiB preview does not, and the thumbnail is never tried.
  auto stored = StorePhotoFiles(*store, row,
                                {.original = std::string(4096, 'o'), .preview = std::string(64 * 1024, 'p'), .thumbnail = "t"});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().Is(core::kNoSpace));
  // The error names the part that failed and keeps the store's own text and kind.
  EXPECT_EQ(stored.error().Text(), "upload preview: write file: no space left on device");
  EXPECT_TRUE(row.R2Key.empty() && row.PreviewKey.empty() && row.ThumbnailKey.empty());
  size_t files = 0;
  // No regular file may remain under the store's media folder: the original that was stored is
  // removed again.
  for (const auto& f : std::filesystem::recursive_directory_iterator(disk.Path() / "media")) files += !f.is_directory();
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace service
