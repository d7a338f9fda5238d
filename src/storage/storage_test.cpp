#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/local_storage.h"

namespace storage {
namespace {

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wk-storage-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto s = LocalStorage::New(dir_.string());
    ASSERT_TRUE(s) << s.error().Text();
    store_.emplace(std::move(*s));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  core::Result<void> put(const std::string& key, std::string_view bytes) {
    BytesReader r(bytes);
    return store_->Upload(key, r, "image/jpeg");
  }
  std::string readAll(Object& o) {
    std::string out;
    while (auto piece = o.Next()) {
      if (piece->empty()) break;
      out.append(*piece);
    }
    return out;
  }

  std::filesystem::path dir_;
  std::optional<LocalStorage> store_;
};

TEST_F(LocalStorageTest, RefusesKeysThatLeaveTheMediaFolder) {
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty storage key"},
      {"..", "invalid storage key: \"..\""},
      {".", "invalid storage key: \".\""},
      {"../x", "invalid storage key: \"../x\""},
      {"a/../../x", "invalid storage key: \"a/../../x\""},
      {"a\\..\\..\\x", "invalid storage key: \"a\\\\..\\\\..\\\\x\""},
      {"/etc/passwd", "invalid storage key: \"/etc/passwd\""},
      {"a/b/../../..", "invalid storage key: \"a/b/../../..\""},
      {std::string("a\0b", 3), "invalid storage key: \"a\\x00b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto path = store_->ResolvePath(c.key);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(), c.error);
    EXPECT_FALSE(put(c.key, "x"));
    EXPECT_FALSE(store_->Get(c.key));
    EXPECT_FALSE(store_->Delete(c.key));
  }
  // Nothing was written anywhere near the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(LocalStorageTest, StoresOwnerOnlyFilesUnderCleanedKeys) {
  ASSERT_TRUE(put("a/./b//c.jpg", "abc"));
  auto file = dir_ / "media" / "a" / "b" / "c.jpg";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "media" / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  ASSERT_TRUE(put("photos/t1/u-original.jpg", "first"));
  ASSERT_TRUE(put("photos/t1/u-original.jpg", "2nd"));  // replaced, not appended
  auto got = store_->Get("photos/t1/u-original.jpg");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(readAll(**got), "2nd");
  EXPECT_EQ((*got)->ContentType(), "image/jpeg");
  EXPECT_EQ(store_->PublicURL("photos/t/u-thumb.jpg"), "/media/photos/t/u-thumb.jpg");
}

TEST_F(LocalStorageTest, GetsTypesByExtensionAndDeletesIdempotently) {
  ASSERT_TRUE(put("videos/t/u-clip.mp4", "video"));
  ASSERT_TRUE(put("videos/t/u-noext", "raw"));
  EXPECT_EQ((*store_->Get("videos/t/u-clip.mp4"))->ContentType(), "video/mp4");
  EXPECT_EQ((*store_->Get("videos/t/u-noext"))->ContentType(), "application/octet-stream");

  ASSERT_TRUE(store_->Delete("videos/t/u-clip.mp4"));
  ASSERT_TRUE(store_->Delete("videos/t/u-clip.mp4"));  // already gone
  auto gone = store_->Get("videos/t/u-clip.mp4");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kNotFound));
  // A folder is not an object.
  EXPECT_FALSE(store_->Get("videos/t"));
}

TEST_F(LocalStorageTest, ReadsRangesInPiecesLargerThanOneRead) {
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  ASSERT_TRUE(put("v/big.bin", big));
  struct Case {
    RangeAsk ask;
    uint64_t first, length;
  };
  const Case cases[] = {
      {{0, 9, 0}, 0, 10},
      {{100, std::nullopt, 0}, 100, big.size() - 100},
      {{std::nullopt, std::nullopt, 5}, big.size() - 5, 5},
      {{std::nullopt, std::nullopt, big.size() * 2}, 0, big.size()},
      {{70000, 1u << 30, 0}, 70000, big.size() - 70000},
  };
  for (const auto& c : cases) {
    auto o = store_->Get("v/big.bin", c.ask);
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ((*o)->Total(), big.size());
    EXPECT_EQ((*o)->First(), c.first);
    EXPECT_EQ((*o)->Length(), c.length);
    EXPECT_EQ(readAll(**o), big.substr(c.first, c.length));
  }
  for (RangeAsk bad : {RangeAsk{big.size(), std::nullopt, 0}, RangeAsk{10, 5, 0}, RangeAsk{std::nullopt, std::nullopt, 0}}) {
    auto o = store_->Get("v/big.bin", bad);
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().Is(kRangeNotSatisfiable));
  }
}

TEST(ContentTypeForName, UsesTheLastExtensionOfTheBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.JPG", "image/jpeg"},  {"x.tar.mp4", "video/mp4"},       {"dir.mp4/file", "application/octet-stream"},
      {"dir.mp4\\file", "application/octet-stream"}, {"x.html", "text/html; charset=utf-8"}, {"noext", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeForName(name), type) << name;
}

}  // namespace
}  // namespace storage
