// The runner on both engines, with small migrations of the test's own.
#include "migrate/runner.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <map>

#include "database/testing.h"
#include "logging/logger.h"

namespace migrate {
namespace {

using database::Tx;

// A no-op version named m<id>, for order cases that never run anything.
Version v(std::int64_t id, std::vector<std::int64_t> deps = {}) {
  return Version{id, [](const database::Handle&) -> core::Result<void> { return {}; }, std::move(deps),
                 fmt::format("m{}", id)};
}

std::vector<std::int64_t> ids(const std::vector<Version>& versions) {
  std::vector<std::int64_t> out;
  for (const Version& x : versions) out.push_back(x.ID);
  return out;
}

TEST(Order, WavesAndErrors) {
  struct Case {
    const char* name;
    std::vector<Version> versions;
    std::vector<std::int64_t> want;
    const char* error;
  };
  // Each case expects either the ordered ids or the exact error text. In "registered shape" the
  // waves are {1}, then {2, 3, 9} once 1 is placed, then 10 (needs 3 and 9), then 11 (needs 10).
  // In "duplicate before missing" the missing 9 is never reported, because the duplicate check
  // runs first.
  const Case cases[] = {
      {"empty", {}, {}, nullptr},
      {"waves, not lowest ready first", {v(1), v(2, {1}), v(3)}, {1, 3, 2}, nullptr},
      {"list order does not matter", {v(3), v(2, {1}), v(1)}, {1, 3, 2}, nullptr},
      {"registered shape",
       {v(1), v(2, {1}), v(3, {1}), v(10, {1, 3, 9}), v(9, {1}), v(11, {1, 3, 10})},
       {1, 2, 3, 9, 10, 11},
       nullptr},
      {"chain", {v(4, {3}), v(3, {2}), v(2, {1}), v(1)}, {1, 2, 3, 4}, nullptr},
      {"duplicate id", {v(1), v(2), v(1)}, {}, "two migrations share id 1"},
      {"missing dependency", {v(1), v(2, {1, 7})}, {}, "migration 2 depends on 7, which does not exist"},
      {"duplicate before missing", {v(2, {9}), v(2)}, {}, "two migrations share id 2"},
      {"self dependency", {v(1), v(5, {5})}, {}, "migrations depend on each other in a cycle: [5]"},
      {"cycle lists every remaining id ascending",
       {v(1), v(11, {10}), v(10, {11}), v(12, {1, 11}), v(2, {1})},
       {},
       "migrations depend on each other in a cycle: [10 11 12]"},
  };
  for (const Case& c : cases) {
    auto got = order(c.versions);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    } else {
      // The streamed got.error() is only evaluated when the assertion fails, that is when got
      // really holds an error.
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(ids(*got), c.want) << c.name;
    }
  }
}

// Parsed log records: message and the id field.
struct Logged {
  std::string msg;
  std::int64_t id = 0;
  std::string name;
  bool operator==(const Logged&) const = default;
};
// Each captured line must parse as a JSON object. Only records whose message starts with
// "migration" are kept, and those must carry id and name fields, or the as_* calls throw.
std::vector<Logged> migrationLogs(const logging::ScopedCapture& capture) {
  std::vector<Logged> out;
  for (const std::string& line : capture.Lines()) {
    auto obj = boost::json::parse(line).as_object();
    std::string msg(obj["msg"].as_string());
    if (!msg.starts_with("migration")) continue;
    out.push_back({msg, obj["id"].as_int64(), std::string(obj["name"].as_string())});
  }
  return out;
}

class RunnerTest : public database::testdb::EngineTest {
 protected:
  logging::ScopedCapture quiet_;  // tests read the records they need through captures of their own

  // A migration that records its id in the table "ran" and then answers `result`.
  Version recording(std::int64_t id, std::vector<std::int64_t> deps = {},
                    std::function<core::Result<void>()> result = nullptr) {
    return Version{id,
                   [id, result](const database::Handle& tx) -> core::Result<void> {
                     // Inserting into ran inside the migration's own transaction shows both the
                     // order of runs and, after a failure or deferral, that the work was rolled
                     // back.
                     if (auto r = tx.Exec("INSERT INTO ran (id) VALUES (?)", id); !r) return core::Fail(r.error());
                     // Without a result callback the migration succeeds.
                     return result ? result() : core::Result<void>();
                   },
                   std::move(deps), fmt::format("*files.Migrate{}", id)};
  }

  void SetUp() override {
    EngineTest::SetUp();
    // Stops before touching db_ when the base setup skipped the test or failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    // Ddl resolves the {int} placeholder for the current dialect, so one statement serves both
    // engines.
    ASSERT_TRUE(db_.Exec(database::testdb::Ddl(dialect(), "CREATE TABLE ran (id {int})")));
  }

  std::vector<std::int64_t> column(std::string_view sql) {
    std::vector<std::int64_t> out;
    auto rows = db_.Query(sql);
    // A failed query is reported but returns an empty list, so the caller's comparison still fails
    // with readable output.
    EXPECT_TRUE(rows) << rows.error().Text();
    if (rows) {
      for (database::Row row : *rows) out.push_back(row.Get<std::int64_t>(0).value());
    }
    return out;
  }
  std::vector<std::int64_t> ledger() { return column("SELECT id FROM schema_migrations ORDER BY id"); }
  std::vector<std::int64_t> ran() { return column("SELECT id FROM ran"); }
};

TEST_P(RunnerTest, AppliesOnceInOrderAndRecordsEach) {
  std::vector<Version> versions = {recording(1), recording(2, {1}), recording(3)};
  const core::Time before = core::Time::Now();
  {
    logging::ScopedCapture capture;
    auto r = migrate::Run(db_, versions);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(migrationLogs(capture), (std::vector<Logged>{{"migration applied", 1, "*files.Migrate1"},
                                                           {"migration applied", 3, "*files.Migrate3"},
                                                           {"migration applied", 2, "*files.Migrate2"}}));
  }
  // ran follows the run order: wave {1, 3}, then 2 once 1 is placed. The ledger is read back
  // sorted by id.
  EXPECT_EQ(ran(), (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ(ledger(), (std::vector<std::int64_t>{1, 2, 3}));
  auto rec = db_.QueryOne("SELECT name, applied_at FROM schema_migrations WHERE id = 3");
  ASSERT_TRUE(rec) << rec.error().Text();
  EXPECT_EQ(rec->Get<std::string>(0).value(), "*files.Migrate3");
  const core::Time at = rec->Get<core::Time>(1).value();
  // applied_at is written in UTC, so the value read back has a zero offset and is not earlier than
  // the time taken before the run.
  EXPECT_EQ(at.offsetSeconds, 0);
  EXPECT_GE(at.instant, before.instant);

  // The second start does nothing and says nothing about migrations.
  logging::ScopedCapture capture;
  // On the second run every id is recorded: nothing runs, ran keeps three rows, and no "migration"
  // record is logged.
  ASSERT_TRUE(migrate::Run(db_, versions));
  EXPECT_TRUE(migrationLogs(capture).empty());
  EXPECT_EQ(ran().size(), 3u);
}

TEST_P(RunnerTest, DeferredMigrationIsRetriedAtEveryStart) {
  bool ready = false;
  // ready is captured by reference, so flipping it between runs changes what migration 2 answers
  // without rebuilding versions.
  auto deferUntilReady = [&]() -> core::Result<void> {
    if (ready) return {};
    // Wrapped twice: recognised through the chain.
    return core::Wrapped("outer", core::Error::Wrap("inner", Deferred("no admin user yet")));
  };
  std::vector<Version> versions = {recording(1), recording(2, {1}, deferUntilReady), recording(3, {1})};
  {
    logging::ScopedCapture capture;
    auto r = migrate::Run(db_, versions);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(migrationLogs(capture), (std::vector<Logged>{{"migration applied", 1, "*files.Migrate1"},
                                                           {"migration deferred to a later boot", 2, "*files.Migrate2"},
                                                           {"migration applied", 3, "*files.Migrate3"}}));
  }
  // Migration 3 depends only on 1, so it still runs after 2 defers, which leaves a gap at 2 in the
  // ledger.
  EXPECT_EQ(ledger(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ran(), (std::vector<std::int64_t>{1, 3})) << "the deferred migration's work is rolled back";

  {  // Deferred again: the start still succeeds, the gap stays.
    logging::ScopedCapture capture;
    ASSERT_TRUE(migrate::Run(db_, versions));
    EXPECT_EQ(migrationLogs(capture),
              (std::vector<Logged>{{"migration deferred to a later boot", 2, "*files.Migrate2"}}));
  }
  // Now migration 2 succeeds. Since 1 and 3 are recorded, only 2 runs and the gap closes.
  ready = true;
  logging::ScopedCapture capture;
  ASSERT_TRUE(migrate::Run(db_, versions));
  EXPECT_EQ(migrationLogs(capture), (std::vector<Logged>{{"migration applied", 2, "*files.Migrate2"}}));
  EXPECT_EQ(ledger(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_P(RunnerTest, FailureStopsTheRunAndRollsBackThatMigration) {
  auto boom = []() -> core::Result<void> { return core::Fail("boom"); };
  // 3 depends on 2, but the run stops at 2's failure, so only 1 ends up recorded and in ran.
  std::vector<Version> versions = {recording(1), recording(2, {1}, boom), recording(3, {2})};
  auto r = migrate::Run(db_, versions);
  ASSERT_FALSE(r);
  // The runner prefixes the cause with the failing version's id and name.
  EXPECT_EQ(r.error().Text(), "migration 2 (*files.Migrate2): boom");
  EXPECT_EQ(ledger(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ran(), (std::vector<std::int64_t>{1}));

  // A failing SQL statement is reported with the database's own text.
  Version bad{4,
              [](const database::Handle& tx) -> core::Result<void> {
                if (auto r = tx.Exec("SELECT * FROM missing_table"); !r) return core::Fail(r.error());
                return {};
              },
              {},
              "*files.Migrate4"};
  // Alone, version 4 passes the newer-database guard because the recorded top id is 1, and then
  // fails on its own statement.
  r = migrate::Run(db_, {bad});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("migration 4 (*files.Migrate4): ")) << r.error().Text();
  // The database's wording differs between engines, so only the table name is checked.
  EXPECT_NE(r.error().Text().find("missing_table"), std::string::npos) << r.error().Text();

  // An order error comes back unchanged, before anything runs.
  r = migrate::Run(db_, {recording(1), recording(5, {5})});
  ASSERT_FALSE(r);
  // order's error comes back without a "migration <id>" prefix, because no version has started.
  EXPECT_EQ(r.error().Text(), "migrations depend on each other in a cycle: [5]");
}

TEST_P(RunnerTest, RefusesADatabaseOfANewerBuild) {
  std::vector<Version> versions;
  // Ids 1 to 11, where every id after 1 depends only on 1.
  for (std::int64_t id = 1; id <= 11; ++id)
    versions.push_back(recording(id, id == 1 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{1}));
  ASSERT_TRUE(migrate::Run(db_, versions));
  // Recording id 12 by hand lifts the ledger's top above the highest registered id, 11.
  ASSERT_TRUE(
      db_.Exec("INSERT INTO schema_migrations (id, name, applied_at) VALUES (12, 'future', ?)", core::Time::Now()));
  auto r = migrate::Run(db_, versions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "this data directory was last used by a newer version of Wanderkin (its schema is at migration 12, this "
            "build knows up to 11) \u2014 install the newer version again, or point DATA_DIR at a different directory");

  // A gap below the top (a deferred migration) is no newer database.
  ASSERT_TRUE(db_.Exec("DELETE FROM schema_migrations WHERE id IN (4, 12)"));
  // Clearing ran makes it list exactly what the next run executes.
  ASSERT_TRUE(db_.Exec("DELETE FROM ran"));
  // With 12 gone the top is 11 again. Only 4 is unrecorded, so it alone runs, even though 5 to 11
  // are recorded.
  ASSERT_TRUE(migrate::Run(db_, versions));
  EXPECT_EQ(ran(), (std::vector<std::int64_t>{4})) << "only the missing one runs";
}

TEST_P(RunnerTest, CompletesALedgerOfAnOlderShape) {
  // A ledger with only an id column. Run must add the other two columns before it can record
  // version 2.
  ASSERT_TRUE(db_.Exec(database::testdb::Ddl(dialect(), "CREATE TABLE schema_migrations (id {int} PRIMARY KEY)")));
  ASSERT_TRUE(db_.Exec("INSERT INTO schema_migrations (id) VALUES (1)"));
  auto r = migrate::Run(db_, {recording(1), recording(2, {1})});
  ASSERT_TRUE(r) << r.error().Text();
  // Version 1 is already recorded, so only 2 runs, and its ledger row carries a name in the column
  // Sync added.
  EXPECT_EQ(ran(), (std::vector<std::int64_t>{2}));
  auto rec = db_.QueryOne("SELECT name FROM schema_migrations WHERE id = 2");
  ASSERT_TRUE(rec) << rec.error().Text();
  EXPECT_EQ(rec->Get<std::string>(0).value(), "*files.Migrate2");
}

TEST_P(RunnerTest, LedgerThatCannotBeReadStopsTheStart) {
  // A table of that name with an id the runner cannot read as a number.
  ASSERT_TRUE(db_.Exec("CREATE TABLE schema_migrations (id text PRIMARY KEY, name text, applied_at text)"));
  // The text id 'x' cannot be read as an integer, so reading the ledger fails before any migration
  // runs.
  ASSERT_TRUE(db_.Exec("INSERT INTO schema_migrations (id) VALUES ('x')"));
  auto r = migrate::Run(db_, {recording(1)});
  ASSERT_FALSE(r);
  // Both the newer-database guard and the read of applied ids put this prefix on their errors.
  EXPECT_TRUE(r.error().Text().starts_with("read migration ledger: ")) << r.error().Text();
  EXPECT_TRUE(ran().empty());
}

// Every TEST_P above runs once per engine in kBothEngines, with the test named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, RunnerTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace migrate
