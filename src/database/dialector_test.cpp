/*
 * Checks resolveDialector against real folders. Each test works in its own temporary root, named
 * by process id and test name, which SetUp empties and makes and TearDown removes, so files from
 * an earlier run cannot decide a result.
 */
#include "database/dialector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace database {
namespace {

namespace fs = std::filesystem;

class DialectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wk-dialector-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(DialectorTest, PostgresOnlyByUrlScheme) {
  for (const char* url : {"postgres://u@h/db", "postgresql://u@h:5432/db?sslmode=disable"}) {
    auto d = resolveDialector(url, at("data"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsPostgres());
    EXPECT_EQ(d->dsn, url);
  }
  // A key/value string that begins with "postgres" is still an SQLite file name.
  auto kv = resolveDialector("postgres_host=x", at("data"));
  ASSERT_TRUE(kv);
  EXPECT_FALSE(kv->IsPostgres());
  EXPECT_EQ(kv->dsn, "postgres_host=x");
  // This source holds no "/" and so has no folder, and the data folder is made only for an empty
  // source, so nothing may be created.
  EXPECT_FALSE(fs::exists(at("data")));
}

TEST_F(DialectorTest, SqliteFileAndItsFolder) {
  auto d = resolveDialector("sqlite:" + at("x/y/z.db"), "");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dsn, at("x/y/z.db"));
  EXPECT_TRUE(fs::is_directory(at("x/y")));
  // Mode 0755 never grants others write permission, whatever else the umask removes.
  EXPECT_EQ(fs::status(at("x/y")).permissions() & fs::perms::others_write, fs::perms::none);

  // Parameters are not part of the folder.
  auto withQuery = resolveDialector(at("q/w.db") + "?_pragma=foo(a/b)", "");
  ASSERT_TRUE(withQuery);
  EXPECT_TRUE(fs::is_directory(at("q")));
  EXPECT_FALSE(fs::exists(at("q/w.db?_pragma=foo(a")));
}

TEST_F(DialectorTest, EmptyMeansTheDataFolder) {
  for (const char* url : {"", "sqlite:"}) {
    // The trailing "/" on the data folder must not appear doubled in the file path.
    auto d = resolveDialector(url, at("data") + "/");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->IsPostgres());
    EXPECT_EQ(d->dsn, at("data/wanderkin.db"));
    EXPECT_TRUE(fs::is_directory(at("data")));
  }
}

TEST_F(DialectorTest, FolderFailuresCarryTheirTexts) {
  // A regular file where a folder is needed makes both folder creations fail, and each error must
  // carry its own prefix around the platform's mkdir message.
  std::ofstream(at("file")) << "x";
  auto sqlite = resolveDialector(at("file/sub/db.sqlite"), "");
  ASSERT_FALSE(sqlite);
  EXPECT_EQ(sqlite.error().Text(),
            "failed to create sqlite db dir \"" + at("file/sub") + "\": mkdir " + at("file") + ": not a directory");
  auto data = resolveDialector("", at("file"));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().Text(),
            "failed to create data dir \"" + at("file") + "\": mkdir " + at("file") + ": not a directory");
}

}  // namespace
}  // namespace database
