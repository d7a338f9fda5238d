/*
 * Exercises the disk-backed store and the bucket-listing parser through their public calls only.
 * Each LocalStorageTest gets its own folder under the system temp directory, creates a
 * LocalStorage there in SetUp and removes the folder in TearDown, so no test sees another's files.
 * Tests write through put, which wraps the bytes in a BytesReader, and read back through readAll,
 * which drains Object::Next. The cases cover key checking, file modes, content types, range reads,
 * failed and full-disk writes, listing by prefix, and what ParseListing accepts or refuses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/time.h"
#include "storage/listing.h"
#include "storage/local_storage.h"
#include "support/small_disk.h"

namespace storage {
namespace {

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name both go into the folder name, so parallel runs and
    // different tests never share a folder.
    dir_ = std::filesystem::temp_directory_path() / ("wk-storage-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a crashed earlier run left behind, so each test starts from an empty folder.
    std::filesystem::remove_all(dir_);
    auto s = LocalStorage::New(dir_.string());
    ASSERT_TRUE(s) << s.error().Text();
    // store_ is an optional because it can only be filled once New has succeeded.
    store_.emplace(std::move(*s));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Always uploads as "image/jpeg"; the disk store gives the type from the key's extension on Get,
  // as the extension test shows with ".mp4".
  core::Result<void> put(const std::string& key, std::string_view bytes) {
    BytesReader r(bytes);
    return store_->Upload(key, r, "image/jpeg");
  }
  // Stops at the empty end piece, and also when Next returns an error, since the loop condition is
  // then false; what was read so far is returned either way.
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

// Every bad key must be refused with this exact text by ResolvePath, and also by Upload, Get and
// Delete, so no call can reach a path outside the media folder.
TEST_F(LocalStorageTest, RefusesKeysThatLeaveTheMediaFolder) {
  struct Case {
    std::string key;
    std::string error;
  };
  // In the expected text the key is quoted, backslashes are doubled and a NUL byte is written as
  // \x00; "a/b/../../.." climbs one level above the media folder, so it is refused even though it
  // starts with ordinary segments.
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

// "a/./b//c.jpg" must land at media/a/b/c.jpg, with "." and the empty segment dropped.
TEST_F(LocalStorageTest, StoresOwnerOnlyFilesUnderCleanedKeys) {
  ASSERT_TRUE(put("a/./b//c.jpg", "abc"));
  auto file = dir_ / "media" / "a" / "b" / "c.jpg";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file is owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "media" / "a").c_str(), &st), 0);
  // Folders the store creates may carry no group or other permission bits.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  ASSERT_TRUE(put("photos/t1/u-original.jpg", "first"));
  // A second upload to the same key replaces the file, so reading back gives "2nd", not
  // "first2nd".
  ASSERT_TRUE(put("photos/t1/u-original.jpg", "2nd"));  // replaced, not appended
  auto got = store_->Get("photos/t1/u-original.jpg");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(readAll(**got), "2nd");
  EXPECT_EQ((*got)->ContentType(), "image/jpeg");
  // PublicURL is "/media/" followed by the key, and touches no file.
  EXPECT_EQ(store_->PublicURL("photos/t/u-thumb.jpg"), "/media/photos/t/u-thumb.jpg");
}

// The upload type is ignored here: ".mp4" gives "video/mp4" and a key with no extension gives
// "application/octet-stream".
TEST_F(LocalStorageTest, GetsTypesByExtensionAndDeletesIdempotently) {
  ASSERT_TRUE(put("videos/t/u-clip.mp4", "video"));
  ASSERT_TRUE(put("videos/t/u-noext", "raw"));
  EXPECT_EQ((*store_->Get("videos/t/u-clip.mp4"))->ContentType(), "video/mp4");
  EXPECT_EQ((*store_->Get("videos/t/u-noext"))->ContentType(), "application/octet-stream");

  ASSERT_TRUE(store_->Delete("videos/t/u-clip.mp4"));
  // Deleting a key that is already gone still succeeds.
  ASSERT_TRUE(store_->Delete("videos/t/u-clip.mp4"));  // already gone
  auto gone = store_->Get("videos/t/u-clip.mp4");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kNotFound));
  // A folder is not an object.
  EXPECT_FALSE(store_->Get("videos/t"));
}

// 200 * 1024 + 7 = 204807 bytes, more than one read, so Next must yield several pieces for a whole
// or long ranged read.
TEST_F(LocalStorageTest, ReadsRangesInPiecesLargerThanOneRead) {
  std::string big(200 * 1024 + 7, '\0');
  // A repeating alphabet makes any wrong offset show up as mismatched text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  ASSERT_TRUE(put("v/big.bin", big));
  struct Case {
    RangeAsk ask;
    uint64_t first, length;
  };
  // Traced with a size of 204807: a suffix of 5 starts at 204802; a suffix twice the size gives
  // the whole object; first 70000 with last 1 << 30 is clipped to the end, giving 134807 bytes.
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
  // Refused ranges: one starting exactly at the end, one whose first is past its last (10 to 5),
  // and a zero-byte suffix.
  for (RangeAsk bad : {RangeAsk{big.size(), std::nullopt, 0}, RangeAsk{10, 5, 0}, RangeAsk{std::nullopt, std::nullopt, 0}}) {
    auto o = store_->Get("v/big.bin", bad);
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().Is(kRangeNotSatisfiable));
  }
}

// Every file under the media folder, temporary ones included.
std::vector<std::string> filesUnder(const std::filesystem::path& root) {
  // Paths are made relative with forward slashes and sorted, so the result compares exactly
  // against a fixed list, and any temporary file left behind would appear in it.
  std::vector<std::string> out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
    if (!f.is_directory()) out.push_back(std::filesystem::relative(f.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A body whose source fails part way, as a spooled upload that cannot be read.
class FailingReader final : public Reader {
 public:
  // Hands out 'p' bytes at most 4096 at a time, so the first 25 reads succeed (25 * 4096 = 100
  // KiB) and the next one fails.
  core::Result<size_t> Read(char* buf, size_t n) override {
    if (given_ >= 100 * 1024) return core::Fail("read spooled body: input/output error");
    n = std::min<size_t>(n, 4096);
    std::memset(buf, 'p', n);
    given_ += n;
    return n;
  }
  // 1 << 20 is 1 MiB, more than the reader ever delivers before failing.
  uint64_t Size() const override { return 1 << 20; }

 private:
  size_t given_ = 0;
};

// A failed upload must keep the old object when it replaces one and leave no file when the key is
// new; the read error comes back prefixed "write file: ".
TEST_F(LocalStorageTest, AWriteThatFailsLeavesNothingAndKeepsWhatWasThere) {
  ASSERT_TRUE(put("photos/t/u-original.jpg", "kept"));
  FailingReader body;
  auto up = store_->Upload("photos/t/u-original.jpg", body, "image/jpeg");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().Text(), "write file: read spooled body: input/output error");
  FailingReader fresh;
  EXPECT_FALSE(store_->Upload("photos/t/v-original.jpg", fresh, "image/jpeg"));
  // Only the earlier object remains: neither the failed replacement nor the failed new key left a
  // partial or temporary file.
  EXPECT_EQ(filesUnder(dir_ / "media"), std::vector<std::string>{"photos/t/u-original.jpg"});
  EXPECT_EQ(readAll(**store_->Get("photos/t/u-original.jpg")), "kept");
}

// Needs a real 1 MiB file system; when SmallDisk cannot make one, the test is skipped rather than
// failed.
TEST(LocalStorageOnAFullDisk, AWriteThatFindsNoRoomIsNoSpaceAndLeavesNothing) {
  testsupport::SmallDisk disk(1 << 20);
  if (!disk.Ok()) GTEST_SKIP() << disk.Why();
  auto store = LocalStorage::New(disk.Path().string());
  ASSERT_TRUE(store) << store.error().Text();
  std::string small(10 * 1024, 's');
  BytesReader first(small);
  ASSERT_TRUE(store->Upload("photos/t/a-original.jpg", first, "image/jpeg"));

  // Larger than the disk: the write fails part way.
  std::string big(2 << 20, 'b');
  // 2 << 20 is 2 MiB, twice the disk, so the write runs out of room part way.
  BytesReader body(big);
  auto up = store->Upload("photos/t/b-original.jpg", body, "image/jpeg");
  ASSERT_FALSE(up);
  // A full disk is reported as core::kNoSpace rather than a generic failure, and its text carries
  // the same "write file: " prefix.
  EXPECT_TRUE(up.error().Is(core::kNoSpace)) << up.error().Text();
  EXPECT_EQ(up.error().Text(), "write file: no space left on device");
  EXPECT_EQ(filesUnder(disk.Path() / "media"), std::vector<std::string>{"photos/t/a-original.jpg"});
  // What was stored is still read.
  auto got = store->Get("photos/t/a-original.jpg");
  ASSERT_TRUE(got) << got.error().Text();
  std::string read;
  while (auto piece = (*got)->Next()) {
    if (piece->empty()) break;
    read.append(*piece);
  }
  EXPECT_EQ(read, small);
}

// "photosphere/d.jpg" shares the plain prefix "photos" without the slash, so matching is on the
// key text, not on folders; a directory link pointing back at the data folder must be neither
// followed nor listed.
TEST_F(LocalStorageTest, ListsFilesUnderAPrefixWithSizeAndTime) {
  ASSERT_TRUE(put("photos/t1/a-original.jpg", "aaaa"));
  ASSERT_TRUE(put("photos/albums/x/b-thumb.jpg", "bb"));
  ASSERT_TRUE(put("videos/t1/c-clip.mp4", "ccc"));
  ASSERT_TRUE(put("photosphere/d.jpg", "d"));
  // A link is nothing this store wrote, and is not followed.
  std::filesystem::create_directory_symlink(dir_, dir_ / "media" / "photos" / "loop");
  // Five seconds before now, so every listed modification time must be later than this despite
  // clock granularity.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);

  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"photos/", {"photos/albums/x/b-thumb.jpg", "photos/t1/a-original.jpg"}},
      {"photos", {"photos/albums/x/b-thumb.jpg", "photos/t1/a-original.jpg", "photosphere/d.jpg"}},
      {"photos/t1/a-", {"photos/t1/a-original.jpg"}},
      {"nothing/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> keys;
    // Each listed size must equal the Total that Get reports for the same key.
    auto listed = store_->List(c.prefix, [&](const Listed& o) -> core::Result<void> {
      keys.push_back(o.key);
      auto got = store_->Get(o.key);
      EXPECT_TRUE(got && (*got)->Total() == o.size) << o.key;
      EXPECT_GT(o.modified.instant, core::Time::FromSystem(before).instant);
      return {};
    });
    ASSERT_TRUE(listed) << listed.error().Text();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
  }
  // A prefix that leaves the media folder makes List fail.
  EXPECT_FALSE(store_->List("../", [](const Listed&) -> core::Result<void> { return {}; }));
}

// Entity and numeric character references in a key are decoded, the comment is skipped, unknown
// elements such as ETag, Owner and StorageClass are ignored, spaces around a size are allowed,
// fractional seconds are dropped, and the continuation token is taken as is.
TEST(ParseListing, ReadsKeysTimesSizesAndTheNextToken) {
  auto page = ParseListing(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name><Prefix>photos/</Prefix>"
      "<!-- a comment --><KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>"
      "<Contents><Key>photos/t/a&amp;b &lt;&#x263A;&gt;.jpg</Key><LastModified>2024-07-15T09:30:05.000Z</LastModified>"
      "<ETag>&quot;x&quot;</ETag><Size>1234</Size><Owner><ID>o</ID></Owner><StorageClass>STANDARD</StorageClass></Contents>"
      "<Contents><Key>photos/t/b.jpg</Key><Size> 0 </Size><LastModified>2024-07-15T10:00:00Z</LastModified></Contents>"
      "<NextContinuationToken>tok/en+=</NextContinuationToken></ListBucketResult>\n");
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "photos/t/a&b <\u263A>.jpg");
  EXPECT_EQ(page->objects[0].size, 1234u);
  EXPECT_EQ(core::FormatRfc3339(page->objects[0].modified), "2024-07-15T09:30:05Z");
  EXPECT_EQ(page->objects[1].size, 0u);
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->nextToken, "tok/en+=");
}

// Each case must fail with text beginning "bad bucket listing: ".
TEST(ParseListing, RefusesWhatIsNotAWholePlainListing) {
  auto entry = [](std::string inner) { return "<ListBucketResult><Contents>" + inner + "</Contents></ListBucketResult>"; };
  std::string whole = "<Key>k</Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>1</Size>";
  std::string deep = "<ListBucketResult>";
  // Twenty nested elements under the root, deeper than the parser accepts.
  for (int i = 0; i < 20; ++i) deep += "<a>";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"another document", "<Error><Code>AccessDenied</Code></Error>"},
      {"cut short", "<ListBucketResult><Contents><Key>k</Key>"},
      {"cut inside a tag", "<ListBucketResult><Conte"},
      {"mismatched", "<ListBucketResult><Contents></Key></ListBucketResult>"},
      {"a document type", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><ListBucketResult></ListBucketResult>"},
      {"CDATA", entry("<Key><![CDATA[k]]></Key>")},
      {"an unknown entity", entry("<Key>&a;</Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>1</Size>")},
      {"a NUL reference", entry("<Key>&#0;</Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>1</Size>")},
      {"no time", entry("<Key>k</Key><Size>1</Size>")},
      {"a bad time", entry("<Key>k</Key><LastModified>yesterday</LastModified><Size>1</Size>")},
      {"a negative size", entry("<Key>k</Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>-1</Size>")},
      {"a size past 64 bits", entry("<Key>k</Key><LastModified>2024-01-01T00:00:00Z</LastModified>"
                                    "<Size>99999999999999999999</Size>")},
      {"two keys", entry(whole + "<Key>j</Key>")},
      {"an element inside a key", entry("<Key>k<b/></Key><LastModified>2024-01-01T00:00:00Z</LastModified><Size>1</Size>")},
      {"a key too long", entry("<Key>" + std::string(1025, 'k') + "</Key>")},
      {"nested too deep", deep},
      {"a second root", "<ListBucketResult></ListBucketResult><ListBucketResult></ListBucketResult>"},
      {"too long", "<ListBucketResult>" + std::string(kMaxListingBytes, ' ') + "</ListBucketResult>"},
  };
  for (const auto& [name, xml] : cases) {
    auto page = ParseListing(xml);
    ASSERT_FALSE(page) << name;
    EXPECT_TRUE(page.error().Text().starts_with("bad bucket listing: ")) << name;
  }
  // The same wrapper with a complete entry parses, so each refusal above comes from what that case
  // changed.
  EXPECT_TRUE(ParseListing(entry(whole)));
}

// Extensions match regardless of case, only the last one counts, a dot in a folder name counts for
// neither slash nor backslash, and HTML gets a UTF-8 charset.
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
