// The orphan collector over a migrated database and a real store: the disk
// (ages set on the files) and an S3-compatible bucket (which keeps its own
// times, so age is asked of it through the "older than" limit).
#include "service/media_collector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "storage/local_storage.h"
#include "storage/r2_storage.h"
#include "support/s3_server.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using Keys = std::set<std::string>;

// Named by rows: a photo's three files, and a video (no preview or thumbnail).
const Keys kNamed = {"photos/t/a-original.jpg", "photos/t/a-preview.jpg", "photos/t/a-thumb.jpg",
                     "videos/t/v-clip.mp4"};
// What a server stopped between storing and the row leaves, a crashed
// write's temporary file included.
const Keys kOrphans = {"photos/t/b-original.jpg", "photos/t/b-preview.jpg", "photos/albums/x/c-thumb.jpg",
                       "videos/t/w-clip.mp4", "photos/t/.d-original.jpg.Ab12Cd"};
const std::string kFresh = "photos/t/e-original.jpg";  // an upload whose row is still coming
const std::string kOutside = "backups/wanderkin.db";   // not the photos' to judge

Keys operator+(Keys a, const Keys& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class MediaCollectorTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto migrated = migrate::Run(db_, migrate::files::versionsFromFiles());
    ASSERT_TRUE(migrated) << migrated.error().Text();
    model::Photo photo{.R2Key = "photos/t/a-original.jpg", .ThumbnailKey = "photos/t/a-thumb.jpg",
                       .PreviewKey = "photos/t/a-preview.jpg"};
    model::Photo video{.R2Key = "videos/t/v-clip.mp4", .MediaType = "video"};
    ASSERT_TRUE(model::Create(db_, photo));
    ASSERT_TRUE(model::Create(db_, video));
  }

  // Every key planted; each object holds its own key as bytes.
  void plant(storage::Storage& store) {
    for (const auto& key : kNamed + kOrphans + Keys{kFresh, kOutside}) {
      storage::BytesReader body(key);
      ASSERT_TRUE(store.Upload(key, body, "image/jpeg")) << key;
    }
  }
  static Keys stored(storage::Storage& store) {
    Keys keys;
    auto r = store.List("", [&](const storage::Listed& o) -> core::Result<void> {
      keys.insert(o.key);
      return {};
    });
    EXPECT_TRUE(r) << r.error().Text();
    return keys;
  }
  static uint64_t bytesOf(const Keys& keys) {
    uint64_t n = 0;
    for (const auto& k : keys) n += k.size();
    return n;
  }
};

TEST_P(MediaCollectorTest, RemovesOldOrphansOnDiskAndKeepsNamedFreshAndForeignObjects) {
  auto local = storage::LocalStorage::New(dir().string());
  ASSERT_TRUE(local);
  plant(*local);
  auto now = core::Time::Now();
  auto age = [&](const std::string& key, std::chrono::seconds old) {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - old);
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "media" / key).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << key;
  };
  for (const auto& key : kNamed + kOrphans + Keys{kOutside}) age(key, 2h);
  age(kFresh, 50min);

  auto freed = CollectOrphanedMedia(db_, *local, now);
  ASSERT_TRUE(freed) << freed.error().Text();
  EXPECT_EQ(freed->objects, int64_t(kOrphans.size()));
  EXPECT_EQ(freed->bytes, bytesOf(kOrphans));
  EXPECT_EQ(stored(*local), (kNamed + Keys{kFresh, kOutside}));

  // The running collector's first pass, at start, does the same.
  storage::BytesReader body("late");
  ASSERT_TRUE(local->Upload("photos/t/f-original.jpg", body, "image/jpeg"));
  age("photos/t/f-original.jpg", 3h);
  {
    auto collector = StartMediaCollector(db_, *local, core::SystemNow, 1h);
    for (int i = 0; i < 500 && stored(*local).contains("photos/t/f-original.jpg"); ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(stored(*local), (kNamed + Keys{kFresh, kOutside}));

  // A database without a single photo is not taken as the store's.
  ASSERT_TRUE(db_.Exec("DELETE FROM photos"));
  auto none = CollectOrphanedMedia(db_, *local, now);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->objects, 0);
  EXPECT_EQ(stored(*local), (kNamed + Keys{kFresh, kOutside}));
}

TEST_P(MediaCollectorTest, RemovesOrphansInABucketAcrossListingPages) {
  testsupport::S3Server s3(dir() / "s3");
  ASSERT_TRUE(s3.Ok());
  storage::R2Storage bucket({.endpoint = s3.Endpoint(), .accessKey = testsupport::S3Server::kAccessKey,
                             .secretKey = testsupport::S3Server::kSecretKey, .bucket = testsupport::S3Server::kBucket,
                             .listPageSize = 2});
  plant(bucket);
  // Everything was just written: an upload's row may still be coming.
  auto fresh = CollectOrphanedMedia(db_, bucket, core::Time::Now());
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->objects, 0);
  EXPECT_EQ(stored(bucket), (kNamed + kOrphans + Keys{kFresh, kOutside}));

  auto freed = CollectOrphanedMedia(db_, bucket, core::Time::Now(), 0s);
  ASSERT_TRUE(freed) << freed.error().Text();
  EXPECT_EQ(freed->objects, int64_t(kOrphans.size() + 1));
  EXPECT_EQ(freed->bytes, (bytesOf(kOrphans + Keys{kFresh})));
  EXPECT_EQ(stored(bucket), (kNamed + Keys{kOutside}));
}

INSTANTIATE_TEST_SUITE_P(Engines, MediaCollectorTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
