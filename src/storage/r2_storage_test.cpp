/*
 * Tests R2Storage in three groups. Addressing and refusal tests need no network.
 * Connection-failure tests use a closed port and a peer that never answers. Round-trip tests run
 * against a local S3-compatible server that keeps its objects in a temporary directory. The
 * fixture starts that server before each test and builds stores pointed at its endpoint with its
 * fixed credentials, so the checks can compare what the client sent with what the server actually
 * stored.
 */
#include "storage/r2_storage.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/s3_server.h"
#include "support/silent_peer.h"

namespace storage {
namespace {

// Pulls the whole body. A read error is recorded as a test failure and ends the loop, so a broken
// stream shows up as a short result instead of a hang.
std::string readAll(Object& o) {
  std::string out;
  for (;;) {
    auto piece = o.Next();
    if (!piece) {
      ADD_FAILURE() << piece.error().Text();
      break;
    }
    if (piece->empty()) break;
    out.append(*piece);
  }
  return out;
}

TEST(R2StorageAddressing, PathStyleAtAnEndpointVirtualHostAtTheAccount) {
  R2Storage custom({.endpoint = "http://127.0.0.1:9000/", .accessKey = "k", .bucket = "media", .publicURL = "https://cdn.example"});
  EXPECT_EQ(custom.ObjectURL("photos/t/u-thumb.jpg"), "http://127.0.0.1:9000/media/photos/t/u-thumb.jpg");
  // The space in the key is escaped as %20, while the "/" separators stay as they are.
  EXPECT_EQ(custom.ObjectURL("videos/t/u-a b.mp4"), "http://127.0.0.1:9000/media/videos/t/u-a%20b.mp4");
  EXPECT_EQ(custom.PublicURL("photos/t/u-thumb.jpg"), "https://cdn.example/photos/t/u-thumb.jpg");

  R2Storage r2({.accountID = "acc1", .accessKey = "k", .bucket = "media", .publicURL = "https://cdn.example/"});
  EXPECT_EQ(r2.ObjectURL("photos/t/u.jpg"), "https://media.acc1.r2.cloudflarestorage.com/photos/t/u.jpg");
  // PublicURL does not trim the trailing "/", so the "//" is expected.
  EXPECT_EQ(r2.PublicURL("k"), "https://cdn.example//k");
}

TEST(R2StorageAddressing, UnconfiguredStoreRefusesEverythingButPublicURL) {
  R2Storage none({.bucket = "media"});
  BytesReader body("x");
  EXPECT_EQ(none.Upload("k", body, "image/jpeg").error().Text(), "R2 storage not configured");
  EXPECT_EQ(none.Get("k").error().Text(), "R2 storage not configured");
  EXPECT_EQ(none.Delete("k").error().Text(), "R2 storage not configured");
  // With no publicURL, the public address is "/" + key.
  EXPECT_EQ(none.PublicURL("k"), "/k");
}

// A store that refuses connections, and one that takes them and never
// answers: both are unavailable, not missing, and a read learns it within
// the limits the configured store has.
TEST(R2StorageUnavailable, ARefusingOrSilentStoreIsUnavailableWithinTheReadLimits) {
  testsupport::SilentPeer silent;
  ASSERT_NE(silent.Port(), 0);
  struct Case {
    const char* name;
    uint16_t port;
  };
  // ClosedPort gives a port where connections are refused; the silent peer accepts connections and
  // never answers, so only the stall limit ends the request.
  const Case cases[] = {{"refused", testsupport::SilentPeer::ClosedPort()}, {"silent", silent.Port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    cfg.S3Endpoint = "http://127.0.0.1:" + std::to_string(c.port);
    cfg.S3AccessKey = "k";
    cfg.S3SecretKey = "s";
    cfg.S3Bucket = "media";
    R2Storage s = R2Storage::FromConfig(cfg);
    auto start = std::chrono::steady_clock::now();
    auto got = s.Get("photos/t/u-preview.jpg");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kUnavailable)) << got.error().Text();
    EXPECT_FALSE(got.error().Is(kNotFound));
    // The default stall limit plus two seconds of slack. This checks that a silent store fails
    // within the configured limit instead of hanging.
    EXPECT_LT(took, R2Settings{}.stallTimeout + std::chrono::seconds(2));
  }
  R2Storage refused({.endpoint = "http://127.0.0.1:" + std::to_string(testsupport::SilentPeer::ClosedPort()),
                     .accessKey = "k", .bucket = "media"});
  BytesReader body("x");
  EXPECT_TRUE(refused.Upload("photos/t/u-original.jpg", body, "image/jpeg").error().Is(kUnavailable));
  EXPECT_TRUE(refused.Delete("photos/t/u-original.jpg").error().Is(kUnavailable));
  EXPECT_TRUE(refused.List("photos/", [](const Listed&) -> core::Result<void> { return {}; }).error().Is(kUnavailable));
}

class R2StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by process id so separate test processes do not share one. It is
    // removed first in case an earlier run left files behind.
    dir_ = std::filesystem::temp_directory_path() / ("wk-s3-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    s3_.emplace(dir_);
    ASSERT_TRUE(s3_->Ok());
  }
  void TearDown() override {
    s3_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The secret can be replaced to test signature refusal, and the page size can be lowered to
  // force listing across several pages.
  R2Storage store(std::string secret = testsupport::S3Server::kSecretKey, int listPageSize = 1000) {
    return R2Storage({.endpoint = s3_->Endpoint(), .accessKey = testsupport::S3Server::kAccessKey,
                      .secretKey = std::move(secret), .bucket = testsupport::S3Server::kBucket,
                      .listPageSize = listPageSize});
  }

  std::filesystem::path dir_;
  std::optional<testsupport::S3Server> s3_;
};

TEST_F(R2StorageTest, UploadsReadsRangesAndDeletesThroughSignedRequests) {
  auto s = store();
  // The object is larger than several 64 KiB pull pieces, with 3 extra bytes so the last piece is
  // short. The varying bytes make any misplaced piece show up as a mismatch.
  std::string big(300 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
  BytesReader body(big);
  auto up = s.Upload("videos/t1/u-clip.mov", body, "video/mp4");
  ASSERT_TRUE(up) << up.error().Text();
  // Checked by the server's own files, not by our reader.
  EXPECT_TRUE(s3_->StoredObject("videos/t1/u-clip.mov") == big);
  EXPECT_EQ(s3_->StoredContentType("videos/t1/u-clip.mov"), "video/mp4");

  auto whole = s.Get("videos/t1/u-clip.mov");
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ((*whole)->ContentType(), "video/mp4");
  EXPECT_EQ((*whole)->Total(), big.size());
  std::string got = readAll(**whole);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big) << "first difference at " << std::mismatch(got.begin(), got.end(), big.begin()).first - got.begin();

  // Asks for bytes 1000 through 1999 inclusive, so the expected length is 1000.
  auto part = s.Get("videos/t1/u-clip.mov", RangeAsk{1000, 1999, 0});
  ASSERT_TRUE(part) << part.error().Text();
  EXPECT_EQ((*part)->First(), 1000u);
  EXPECT_EQ((*part)->Length(), 1000u);
  EXPECT_EQ((*part)->Total(), big.size());
  EXPECT_EQ(readAll(**part), big.substr(1000, 1000));

  // A start beyond the end makes the server answer 416. The size is then read back from the error
  // text through RangeRefusedTotal.
  auto past = s.Get("videos/t1/u-clip.mov", RangeAsk{big.size() + 5, std::nullopt, 0});
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().Is(kRangeNotSatisfiable));
  EXPECT_EQ(RangeRefusedTotal(past.error()), big.size());

  ASSERT_TRUE(s.Delete("videos/t1/u-clip.mov"));
  EXPECT_FALSE(s3_->StoredObject("videos/t1/u-clip.mov"));
  auto gone = s.Get("videos/t1/u-clip.mov");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kNotFound));
}

TEST_F(R2StorageTest, AWrongSecretIsRefusedByTheServer) {
  auto s = store("not-the-secret");
  BytesReader body("x");
  auto up = s.Upload("photos/t/u-original.jpg", body, "image/jpeg");
  ASSERT_FALSE(up);
  EXPECT_NE(up.error().Text().find("status 403"), std::string::npos) << up.error().Text();
  EXPECT_FALSE(s3_->StoredObject("photos/t/u-original.jpg"));
}

TEST_F(R2StorageTest, ListsEveryObjectUnderAPrefixAcrossPages) {
  // With two keys per page, the five photo keys take at least three pages, which exercises the
  // continuation token.
  auto s = store(testsupport::S3Server::kSecretKey, /*listPageSize=*/2);
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(30);
  // The key with a space, "&" and "+" checks escaping in both the object URL and the listing
  // query's prefix.
  const std::vector<std::string> keys = {"photos/a/1.jpg", "photos/a/b c&d+e.jpg", "photos/b/2.jpg",
                                         "photos/b/3.jpg", "photos/c/4.jpg"};
  for (const auto& k : keys) {
    BytesReader body(k);
    ASSERT_TRUE(s.Upload(k, body, "image/jpeg")) << k;
  }
  // "photosphere/" shares the letters "photos" but not "photos/", so it must not be listed.
  for (const char* other : {"videos/a/5.mp4", "photosphere/6.jpg"}) {
    BytesReader body("x");
    ASSERT_TRUE(s.Upload(other, body, "video/mp4"));
  }
  std::vector<std::string> listed;
  auto r = s.List("photos/", [&](const Listed& o) -> core::Result<void> {
    listed.push_back(o.key);
    // Each object's body is its own key, so its listed size must equal the key's length.
    EXPECT_EQ(o.size, o.key.size()) << o.key;
    EXPECT_GT(o.modified.instant, core::Time::FromSystem(before).instant) << o.key;
    // Deleting while the listing goes on does not lose the rest.
    return s.Delete(o.key);
  });
  ASSERT_TRUE(r) << r.error().Text();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, keys);
  EXPECT_FALSE(s3_->StoredObject("photos/b/3.jpg"));
  EXPECT_TRUE(s3_->StoredObject("videos/a/5.mp4"));

  // A visitor that fails on the first object stops the listing, and its error comes back
  // unwrapped.
  auto stopped = s.List("", [](const Listed&) -> core::Result<void> { return core::Fail("enough"); });
  EXPECT_EQ(stopped.error().Text(), "enough");
}

}  // namespace
}  // namespace storage
