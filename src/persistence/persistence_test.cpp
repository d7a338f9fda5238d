// Opening and the instance lock, on both engines where the engine matters.
#include "persistence/persistence.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "database/testing.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/schema.h"

namespace persistence {
namespace {

namespace fs = std::filesystem;


// Gives each test a fresh folder under the system temp directory, named by pid and test name so
// that parallel runs and reruns do not collide. The folder is wiped before and after each test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("wk_persist_{}_{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that ended before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using InstanceLockTest = TempDir;

// This is the exact message AcquireInstanceLock builds. It pastes the folder inside plain quotes,
// so it matches only paths without quotes or backslashes, which need escaping.
std::string inUse(const std::string& dir) {
  return "data directory \"" + dir +
         "\" is already in use by another Wanderkin process (a desktop window or another server?) \u2014 close it "
         "before starting, or point DATA_DIR at a different data directory";
}

TEST_F(InstanceLockTest, SecondLockOnTheSameFolderFailsAtOnce) {
  const std::string data = (dir_ / "data").string();  // made by the lock
  auto first = AcquireInstanceLock(data);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(fs::exists(dir_ / "data" / ".instance.lock"));

  // Same folder while first is still alive: its exclusive transaction is held, and the zero busy
  // timeout makes this fail at once instead of waiting.
  auto second = AcquireInstanceLock(data);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), inUse(data));
  // Another folder is no conflict.
  EXPECT_TRUE(AcquireInstanceLock((dir_ / "other").string()));

  // The lock lives exactly as long as its holder.
  first = std::move(second);
  // Assigning over first destroyed the lock it held, so the folder can be taken again.
  auto third = AcquireInstanceLock(data);
  EXPECT_TRUE(third) << third.error().Text();
}

// Checks the refusal from a separate process, forked so that the child uses the same folder path.
TEST_F(InstanceLockTest, AnotherProcessIsRefusedWhileTheFirstHoldsIt) {
  const std::string data = dir_.string();
  auto held = AcquireInstanceLock(data);
  ASSERT_TRUE(held) << held.error().Text();
  // The child answers 0 when it was refused with the message, 1 when it got
  // the lock, 2 when it failed otherwise.
  auto tryInChild = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child reports only through its exit status. _exit skips the destructors and exit
      // handlers copied from the parent test process.
      auto lock = AcquireInstanceLock(data);
      ::_exit(lock ? 1 : lock.error().Text() == inUse(data) ? 0 : 2);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // -1 marks a child that did not exit normally, and no expectation accepts it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(tryInChild(), 0);
  // A refused attempt leaves the parent's hold in place, so a second child is refused too.
  EXPECT_EQ(tryInChild(), 0) << "the first process still holds it";
  held = AcquireInstanceLock((dir_ / "elsewhere").string());  // releases the first lock
  // With the parent's lock gone, the child gets it and exits with 1.
  EXPECT_EQ(tryInChild(), 1);
}

// The folder name holds quotes and a backslash. The expected text escapes each with a backslash,
// so a "b"\c appears as a \"b\"\\c.
TEST_F(InstanceLockTest, FolderQuotedAsGoQuotesIt) {
  const std::string data = (dir_ / "a \"b\"\\c").string();
  auto first = AcquireInstanceLock(data);
  ASSERT_TRUE(first) << first.error().Text();
  auto second = AcquireInstanceLock(data);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("data directory \"" + (dir_ / "a \\\"b\\\"\\\\c").string() + "\" is already"),
            std::string::npos)
      << second.error().Text();
}

// A regular file stands where a parent directory must be, so making the folder fails. The error is
// wrapped with the quoted folder before any database is opened.
TEST_F(InstanceLockTest, FolderThatCannotBeMade) {
  std::ofstream(dir_ / "file") << "x";
  const std::string data = (dir_ / "file" / "data").string();
  auto lock = AcquireInstanceLock(data);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().Text().starts_with("failed to create data dir \"" + data + "\": ")) << lock.error().Text();
}

// URLs paired with whether they need the lock. Among these cases only the two postgres URLs
// written with "://" skip it.
TEST_F(InstanceLockTest, TakenExactlyForSqlite) {
  struct Case {
    std::string url;
    bool lock;
  };
  const Case cases[] = {
      {"", true},
      {"sqlite:", true},
      {"sqlite:" + (dir_ / "x" / "y.db").string(), true},
      {(dir_ / "z.db").string(), true},
      {"postgres://u@127.0.0.1:1/db", false},
      {"postgresql://u@127.0.0.1:1/db", false},
      // Begins with "postgres" but is opened as an SQLite file: it needs the lock.
      {"postgres host=127.0.0.1 dbname=db", true},
      {"postgresql:/x", true},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);  // relative SQLite names land in the test folder
  for (const Case& c : cases) EXPECT_EQ(NeedsInstanceLock(c.url, (dir_ / "data").string()), c.lock) << c.url;
  // Restores the working directory so that later tests resolve relative paths as before. A failed
  // EXPECT inside the loop does not skip this step.
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_directory(dir_ / "x")) << "the SQLite folder is made as Open would";
}

// ---- both engines ----

class PersistenceTest : public database::testdb::EngineTest {
 protected:
  logging::ScopedCapture quiet_;  // tests read the records they need through captures of their own

  // Returns the single integer a query yields, or -1 when the query fails or the value is null. A
  // failure therefore shows both as an error and as a wrong count.
  std::int64_t count(std::string_view sql) { return count(db_, sql); }
  std::int64_t count(const database::Handle& db, std::string_view sql) {
    auto row = db.QueryOne(sql);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
  // value() throws when HasTable fails, so the test ends with an exception instead of a false
  // answer.
  bool hasTable(std::string_view name) { return model::HasTable(db_, name).value(); }
};

// Covers the three outcomes: a rename that keeps rows and logs once, both tables present, and the
// old table absent.
TEST_P(PersistenceTest, RenameTableOnlyWhenTheNewNameIsFree) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE relay_devices (id text)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO relay_devices (id) VALUES ('d1')"));
  {
    logging::ScopedCapture capture;
    renameTableIfNeeded(db_, "relay_devices", "devices");
    auto logs = logging::WithMsg(capture, "table renamed");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["old"].as_string(), "relay_devices");
    EXPECT_EQ(logs[0]["new"].as_string(), "devices");
  }
  EXPECT_FALSE(hasTable("relay_devices"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);

  // Both present, or the old one missing: nothing changes, nothing is logged.
  ASSERT_TRUE(db_.Exec("CREATE TABLE relay_devices (id text)"));
  // A fresh capture after the first rename, so the emptiness check sees only the next two calls.
  logging::ScopedCapture capture;
  renameTableIfNeeded(db_, "relay_devices", "devices");
  renameTableIfNeeded(db_, "relay_identities", "server_identities");
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(hasTable("relay_devices"));
  EXPECT_FALSE(hasTable("server_identities"));
}

// On SQLite the empty URL selects the default wanderkin.db in the data folder. A legacy
// relay_identities table is planted first, so Open must rename it and then migrate.
TEST_P(PersistenceTest, OpenConnectsRenamesAndMigrates) {
  std::string url = dsn();
  if (!pg()) {
    // The default: wanderkin.db in the data folder, with a legacy table in it.
    url = "";
    fs::create_directories(dir() / "data");
  }
  {
    // This handle ends with its block, before Open connects.
    auto old = database::Open(dialect(), pg() ? dsn() : (dir() / "data" / "wanderkin.db").string());
    ASSERT_TRUE(old) << old.error().Text();
    ASSERT_TRUE(old->Exec(
        database::testdb::Ddl(dialect(),
                              "CREATE TABLE relay_identities (server_id uuid PRIMARY KEY, public_key text NOT NULL, "
                              "secret_key text NOT NULL, created_at {time})")));
    ASSERT_TRUE(
        old->Exec("INSERT INTO relay_identities (server_id, public_key, secret_key) VALUES "
                  "('7d3c1f0e-1111-4222-8333-444455556666', 'pk', 'sk')"));
  }
  logging::ScopedCapture capture;
  auto db = Open(url, (dir() / "data").string());
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(db->GetDialect(), dialect());
  if (!pg()) {
    EXPECT_TRUE(fs::exists(dir() / "data" / "wanderkin.db"));
  }

  auto all = logging::Records(capture);
  ASSERT_FALSE(all.empty());
  // The connection record must be the first record in this capture.
  EXPECT_EQ(all[0]["msg"].as_string(), "database connected");
  EXPECT_EQ(all[0]["driver"].as_string(), pg() ? "postgres" : "sqlite");
  auto renamed = logging::WithMsg(capture, "table renamed");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]["new"].as_string(), "server_identities");
  // Eleven is the number of migrations this build knows, the same figure the newer-schema message
  // reports, so adding a migration changes these counts.
  EXPECT_EQ(logging::WithMsg(capture, "migration applied").size(), 11u);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM server_identities"), 1) << "the renamed table keeps its rows";
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_migrations"), 11);
}

// A ledger row with id 40 poses as a migration from a newer build, and Open must refuse to run
// against it.
TEST_P(PersistenceTest, OpenReportsMigrationFailures) {
  ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  ASSERT_TRUE(db_.Exec("INSERT INTO schema_migrations (id, name) VALUES (40, 'future')"));
  if (pg()) {
    auto db = Open(dsn(), dir().string());
    ASSERT_FALSE(db);
    EXPECT_TRUE(
        db.error().Text().starts_with("database migration failed: this data directory was last used by a "
                                      "newer version of Wanderkin (its schema is at migration 40, this "
                                      "build knows up to 11)"))
        << db.error().Text();
  } else {
    // On SQLite the test database is named through a sqlite: URL, with no data folder.
    auto db = Open("sqlite:" + dsn(), "");
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().Text().starts_with("database migration failed: this data directory"));
  }
  // Port 1 with a two-second connect timeout on PostgreSQL, and on SQLite the test directory
  // itself, which cannot be opened as a database file. Both must give the connect error.
  auto bad = Open(pg() ? "postgres://nobody@127.0.0.1:1/none?connect_timeout=2" : dir().string(), "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("failed to connect database: ")) << bad.error().Text();
}

// Runs every PersistenceTest once for each engine in kBothEngines, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PersistenceTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace persistence
