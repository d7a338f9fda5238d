// The database layer on both engines (PostgreSQL cases are skipped unless
// WANDERKIN_TEST_PG_DSN names a server; see database/testing.h).
#include "database/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "database/sql.h"
#include "database/testing.h"

namespace database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a time from local wall-clock fields plus a UTC offset in minutes: the instant is the
// local reading minus the offset, and the offset is stored in seconds. Example: at(2024, 3, 1, 23,
// 30, 0, 0, -300) is 23:30 local, which is 04:30 UTC on 2 March, with an offset of -18000 seconds.
core::Time at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros, int offsetMinutes) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros);
  return core::Time{local - minutes(offsetMinutes), offsetMinutes * 60};
}

using testdb::Ddl;

class DbTest : public testdb::EngineTest {
 protected:
  // Ddl rewrites the braced type names such as {int}, {time} and {json} into the current dialect's
  // column types. A failed ASSERT_TRUE inside this void helper returns only from the helper, so
  // callers keep running after a failed schema step.
  void exec(std::string_view sqlTemplate) {
    auto r = db_.Exec(Ddl(dialect(), sqlTemplate));
    ASSERT_TRUE(r) << r.error().Text();
  }

  // Returns -1 when the query or the read fails; EXPECT_TRUE records the failure without stopping
  // the test. The table name is formatted straight into the SQL, so pass only fixed names.
  std::int64_t count(const Handle& h, std::string_view table) {
    auto row = h.QueryOne(fmt::format("SELECT COUNT(*) FROM {}", table));
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
};

// One row carries extreme or awkward values and a second row carries empty values and NULLs, and
// both are read back through Get and Scan.
TEST_P(DbTest, RoundTripsEveryType) {
  exec(
      "CREATE TABLE vals (id text PRIMARY KEY, s text, n {int}, r {real}, b {bool}, t {time}, j {json}, "
      "o {json})");
  // 23:30:00.123456 at UTC-5, so the instant falls on the next UTC day and needs microsecond
  // precision to compare equal.
  const core::Time when = at(2024, 3, 1, 23, 30, 0, 123456, -300);
  boost::json::object obj{{"name", "Ünïcødé ✈"}, {"nested", {{"list", {1, 2.5, nullptr, true}}}}};
  // Mixes an apostrophe, double quotes, multibyte characters and raw escaped bytes to check that
  // text is stored byte for byte.
  const std::string text = "it's \"quoted\" — 東京 \xF0\x9F\x97\xBA";
  // Column j is bound as a boost::json::value and column o as a boost::json::object, so both JSON
  // binding paths are exercised against the same kind of column.
  auto ins = db_.Exec("INSERT INTO vals (id, s, n, r, b, t, j, o) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", "full", text,
                      std::int64_t(INT64_MAX), 0.1 + 0.2, true, when, boost::json::value(obj), obj);
  ASSERT_TRUE(ins) << ins.error().Text();
  EXPECT_EQ(*ins, 1);
  // NULL is spelled three ways here: an empty optional time, std::nullopt for j, and nullptr for
  // o.
  ins = db_.Exec("INSERT INTO vals (id, s, n, r, b, t, j, o) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", "empty", "",
                 std::int64_t(INT64_MIN), -1e300, false, std::optional<core::Time>(), std::nullopt, nullptr);
  ASSERT_TRUE(ins) << ins.error().Text();

  auto row = db_.QueryOne("SELECT id, s, n, r, b, t, j, o FROM vals WHERE id = ?", "full");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Get<std::string>("s").value(), text);
  EXPECT_EQ(row->Get<std::int64_t>("n").value(), INT64_MAX);
  // Exact equality on 0.1 + 0.2 shows the double survives without rounding through a short text
  // form.
  EXPECT_EQ(row->Get<double>("r").value(), 0.1 + 0.2);
  EXPECT_TRUE(row->Get<bool>("b").value());
  // PostgreSQL keeps only the instant and answers in UTC.
  EXPECT_EQ(row->Get<core::Time>("t").value(), pg() ? when.Utc() : when);
  EXPECT_EQ(row->Get<boost::json::object>("j").value(), obj);
  // Index 7 is column o, which was bound as an object and is read back here as a generic JSON
  // value.
  EXPECT_EQ(row->Get<boost::json::value>(7).value(), boost::json::value(obj));
  // INT64_MAX does not fit an int, so the narrowing read must fail rather than truncate.
  EXPECT_FALSE(row->Get<int>("n")) << "out of int range";

  row = db_.QueryOne("SELECT id, s, n, r, b, t, j, o FROM vals WHERE id = ?", "empty");
  ASSERT_TRUE(row) << row.error().Text();
  // Every target starts away from what the row holds (b true, t set to now), so the checks below
  // prove that Scan overwrote each one, including clearing t on NULL.
  std::string id, s;
  std::int64_t n = 0;
  double r = 0;
  bool b = true;
  std::optional<core::Time> t = core::Time::Now();
  std::optional<boost::json::object> j, o;
  // Scan fills the targets in select-list order; a NULL goes into an optional as an empty value.
  auto scanned = row->Scan(id, s, n, r, b, t, j, o);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_EQ(s, "");
  EXPECT_EQ(n, INT64_MIN);
  EXPECT_EQ(r, -1e300);
  EXPECT_FALSE(b);
  EXPECT_FALSE(t.has_value());
  EXPECT_FALSE(j.has_value());
  EXPECT_FALSE(o.has_value());
  EXPECT_TRUE(row->IsNull(5));
  // Unlike Scan into an optional, Get of a non-optional type on a NULL fails, and the message
  // names the column.
  auto nullText = row->Get<core::Time>("t");
  ASSERT_FALSE(nullText);
  EXPECT_EQ(nullText.error().Text(), "column \"t\": cannot read NULL as a time");
  // Reading an integer column as JSON is refused instead of being reinterpreted.
  auto notJson = row->Get<boost::json::value>("n");
  ASSERT_FALSE(notJson);
  EXPECT_EQ(notJson.error().Text(), "column \"n\": unsupported type for JSON scan");
  // An unknown column name comes back as an error, not an exception.
  EXPECT_FALSE(row->Get<std::string>("missing"));
}

TEST_P(DbTest, TimesCompareAndSortInUtc) {
  exec("CREATE TABLE ev (id {int}, at {time})");
  const core::Time base = at(2025, 1, 1, 8, 0, 0, 0, 0);
  // Rows go in out of order (3, 1, 2) so that only ORDER BY on the time column can return 1 before
  // 2.
  for (int i : {3, 1, 2}) {
    ASSERT_TRUE(db_.Exec("INSERT INTO ev (id, at) VALUES (?, ?)", i, core::Time{base.instant + minutes(i), 0}));
  }
  // The bound is base plus two minutes and the comparison is <=, so ids 1 and 2 qualify and id 3
  // does not.
  auto rows = db_.Query("SELECT id FROM ev WHERE at <= ? ORDER BY at", core::Time{base.instant + minutes(2), 0});
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Get<int>(0).value(), 1);
  EXPECT_EQ((*rows)[1].Get<int>(0).value(), 2);
  // A value outside what the text forms can hold is refused, not mangled.
  EXPECT_FALSE(db_.Exec("INSERT INTO ev (id, at) VALUES (?, ?)", 9, at(9999, 12, 31, 23, 0, 0, 0, 0).In(3600)));
}

// Error kinds are tested with Is(), and the driver's message text is checked as well.
TEST_P(DbTest, NoRowsAndUniqueViolationAreRecognisable) {
  exec("CREATE TABLE users (id text PRIMARY KEY, email text NOT NULL)");
  exec("CREATE UNIQUE INDEX idx_users_email ON users (email)");
  auto none = db_.QueryOne("SELECT id FROM users WHERE id = ?", "x");
  ASSERT_FALSE(none);
  // A QueryOne that finds nothing is an error whose kind is kNoRows.
  EXPECT_TRUE(none.error().Is(kNoRows));

  ASSERT_TRUE(db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", "1", "a@x"));
  // The three inserts break, in turn, the primary key, the unique email index and the NOT NULL
  // rule.
  auto samePk = db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", "1", "b@x");
  auto sameEmail = db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", "2", "a@x");
  auto notNull = db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", "3", nullptr);
  ASSERT_FALSE(samePk);
  ASSERT_FALSE(sameEmail);
  ASSERT_FALSE(notNull);
  for (const auto* e : {&samePk.error(), &sameEmail.error()}) {
    EXPECT_TRUE(e->Is(kUniqueViolation)) << e->Text();
    // Wrapping an error with context keeps its kind, so callers can still detect it after Wrap.
    EXPECT_TRUE(core::Error::Wrap("create user", *e).Is(kUniqueViolation));
  }
  // Only uniqueness breaks count as kUniqueViolation; a NOT NULL failure does not.
  EXPECT_FALSE(notNull.error().Is(kUniqueViolation));
  // The driver's own words survive.
  EXPECT_EQ(sameEmail.error().Text(), pg() ? "ERROR: duplicate key value violates unique constraint "
                                             "\"idx_users_email\" (SQLSTATE 23505)"
                                           : "UNIQUE constraint failed: users.email");
  EXPECT_FALSE(db_.Exec("SELEC 1"));
  // One argument for two placeholders is reported with both counts.
  auto wrongCount = db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", "4");
  ASSERT_FALSE(wrongCount);
  EXPECT_EQ(wrongCount.error().Text(), "sql: expected 2 arguments, got 1");
}

TEST_P(DbTest, RowsAffectedUpsertAndInsertOrIgnore) {
  exec("CREATE TABLE app_settings (key text PRIMARY KEY, value text NOT NULL DEFAULT '')");
  const std::vector<std::string> cols = {"key", "value"};
  // A one-row insert that, when the key already exists, updates value instead of failing.
  const std::string upsert = InsertSql("app_settings", cols, 1, OnConflict::Update({"key"}, {"value"}));
  // Both the first insert and the update of an existing key report one affected row.
  EXPECT_EQ(db_.Exec(upsert, "a", "1").value(), 1);
  EXPECT_EQ(db_.Exec(upsert, "a", "2").value(), 1);
  EXPECT_EQ(db_.QueryOne("SELECT value FROM app_settings WHERE key = ?", "a")->Get<std::string>(0).value(), "2");

  // A three-row insert that skips rows whose key already exists.
  const std::string ignore = InsertSql("app_settings", cols, 3, OnConflict::Ignore());
  // Key 'a' is already present, so only 'b' and 'c' go in: 2 rows. The identical second run
  // inserts nothing and reports 0.
  EXPECT_EQ(db_.Exec(ignore, "a", "x", "b", "y", "c", "z").value(), 2);
  EXPECT_EQ(db_.Exec(ignore, "a", "x", "b", "y", "c", "z").value(), 0);
  // The ignored row did not overwrite the value that the upsert set.
  EXPECT_EQ(db_.QueryOne("SELECT value FROM app_settings WHERE key = 'a'")->Get<std::string>(0).value(), "2");

  // A List argument binds a whole IN set; 'nope' matches nothing, so only 'a' and 'b' change.
  EXPECT_EQ(db_.Exec("UPDATE app_settings SET value = 'q' WHERE key IN ?", List{{"a", "b", "nope"}}).value(), 2);
  // An empty List matches no row and still forms valid SQL, so the delete reports 0.
  EXPECT_EQ(db_.Exec("DELETE FROM app_settings WHERE key IN ?", List{}).value(), 0);
  EXPECT_EQ(db_.Exec("CREATE TABLE other (x text)").value(), 0);
  // Keys a, b and c remain, so the delete reports 3.
  EXPECT_EQ(db_.Exec("DELETE FROM app_settings").value(), 3);
  auto rows = db_.Query("SELECT key FROM app_settings");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  // Column names are known even when the result has no rows.
  EXPECT_EQ(rows->Columns(), std::vector<std::string>{"key"});
}

TEST_P(DbTest, TransactionsCommitRollBackAndCatchExceptions) {
  exec("CREATE TABLE t (v text UNIQUE)");
  // On success the transaction commits and hands back the body's value, here 42.
  auto value = db_.Transaction([&](Tx& tx) -> core::Result<int> {
    if (auto r = tx.Exec("INSERT INTO t (v) VALUES (?)", "kept"); !r) return std::unexpected(r.error());
    return 42;
  });
  ASSERT_TRUE(value) << value.error().Text();
  EXPECT_EQ(*value, 42);

  // A body that returns an error rolls back, and the error reaches the caller with its text
  // unchanged.
  auto failed = db_.Transaction([&](Tx& tx) -> core::Result<void> {
    EXPECT_TRUE(tx.Exec("INSERT INTO t (v) VALUES (?)", "undone"));
    return core::Fail("changed my mind");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "changed my mind");

  // A thrown exception also rolls back, and it becomes an error carrying the exception's message.
  auto threw = db_.Transaction([&](Tx& tx) -> core::Result<void> {
    EXPECT_TRUE(tx.Exec("INSERT INTO t (v) VALUES (?)", "thrown away"));
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().Text(), "transaction aborted by exception: boom");

  auto rows = db_.Query("SELECT v FROM t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Get<std::string>(0).value(), "kept");
  // Equal open and idle counts show that neither the failed nor the throwing body kept a
  // connection.
  EXPECT_EQ(db_.GetStats().open, db_.GetStats().idle) << "every connection went back";
}

TEST_P(DbTest, NestedSavepointRollbackKeepsOuterWork) {
  exec("CREATE TABLE t (v text UNIQUE)");
  auto r = db_.Transaction([&](Tx& tx) -> core::Result<void> {
    EXPECT_TRUE(tx.Exec("INSERT INTO t (v) VALUES ('outer')"));
    // A failed statement inside a savepoint leaves the outer transaction usable
    // on both engines.
    auto inner = tx.Transaction([&](Tx& sp) -> core::Result<void> {
      // The first nested Transaction is at depth 1.
      EXPECT_EQ(sp.Depth(), 1);
      EXPECT_TRUE(sp.Exec("INSERT INTO t (v) VALUES ('inner')"));
      // 'outer' already exists in the enclosing transaction, so this fails. Returning the error
      // rolls back the savepoint, 'inner' included.
      auto dup = sp.Exec("INSERT INTO t (v) VALUES ('outer')");
      if (!dup) return std::unexpected(dup.error());
      return {};
    });
    EXPECT_TRUE(!inner && inner.error().Is(kUniqueViolation));
    auto kept = tx.Transaction([&](Tx& sp) -> core::Result<void> {
      // Two savepoint levels that both succeed; their rows must survive the outer commit.
      auto deeper = sp.Transaction([&](Tx& sp2) -> core::Result<void> {
        EXPECT_TRUE(sp2.Exec("INSERT INTO t (v) VALUES ('deep')"));
        return {};
      });
      // A Result<void> error passes straight up, rolling back this savepoint too.
      if (!deeper) return deeper;
      auto again = sp.Exec("INSERT INTO t (v) VALUES ('nested')");
      if (!again) return std::unexpected(again.error());
      return {};
    });
    EXPECT_TRUE(kept) << kept.error().Text();
    auto last = tx.Exec("INSERT INTO t (v) VALUES ('after')");
    if (!last) return std::unexpected(last.error());
    return {};
  });
  ASSERT_TRUE(r) << r.error().Text();
  auto rows = db_.Query("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  for (Row row : *rows) got.push_back(row.Get<std::string>(0).value());
  // 'inner' is absent because only its savepoint was undone; the other rows appear in text sort
  // order.
  EXPECT_EQ(got, (std::vector<std::string>{"after", "deep", "nested", "outer"}));
}

TEST_P(DbTest, SwallowedStatementErrorInsideTransaction) {
  exec("CREATE TABLE t (v text UNIQUE)");
  ASSERT_TRUE(db_.Exec("INSERT INTO t (v) VALUES ('x')"));
  auto r = db_.Transaction([&](Tx& tx) -> core::Result<void> {
    EXPECT_TRUE(tx.Exec("INSERT INTO t (v) VALUES ('y')"));
    // The failure is checked and then ignored, and the body still returns success.
    EXPECT_FALSE(tx.Exec("INSERT INTO t (v) VALUES ('x')"));
    return {};
  });
  // SQLite undoes only the failed statement; PostgreSQL has spoiled the whole
  // transaction, and the commit says so instead of rolling back silently.
  if (pg()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "transaction rolled back: an earlier statement in it failed");
    EXPECT_EQ(count(db_, "t"), 1);
  } else {
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(count(db_, "t"), 2);
  }
}

TEST_P(DbTest, ManualTransactionsEndOnce) {
  exec("CREATE TABLE t (v text)");
  {
    // Begin yields a handle to a transaction that the caller ends with Commit or Rollback, or by
    // dropping it.
    auto tx = db_.Begin();
    ASSERT_TRUE(tx) << tx.error().Text();
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (v) VALUES ('committed')"));
    ASSERT_TRUE((*tx)->Commit());
    // After Commit every further call on the handle is refused, Rollback included.
    auto late = (*tx)->Exec("INSERT INTO t (v) VALUES ('late')");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().Text(), "transaction has already been committed or rolled back");
    EXPECT_FALSE((*tx)->Rollback());
  }
  {
    auto tx = db_.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (v) VALUES ('dropped')"));
  }  // destroyed without Commit: rolled back
  // Only 'committed' remains.
  EXPECT_EQ(count(db_, "t"), 1);
  // A bare BEGIN through the pool does not leave a connection inside a transaction.
  ASSERT_TRUE(db_.Exec("BEGIN"));
  ASSERT_TRUE(db_.Exec("INSERT INTO t (v) VALUES ('stray')"));
  // 'stray' is seen by a separate query, so it was not held back in an open transaction.
  EXPECT_EQ(count(db_, "t"), 2);
}

TEST_P(DbTest, ConcurrentWritersLoseNothing) {
  exec("CREATE TABLE hits (thread {int}, n {int})");
  // 8 threads with 200 steps each give 1600 rows in total.
  constexpr int kThreads = 8, kPerThread = 200;
  std::atomic<int> failures{0};
  // failures is atomic; firstError is written only under mu.
  std::string firstError;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        core::Result<void> r;
        // Even steps insert directly with n = i. Odd steps read the thread's row count inside a
        // transaction and insert that count as n.
        if (i % 2 == 0) {
          auto n = db_.Exec("INSERT INTO hits (thread, n) VALUES (?, ?)", t, i);
          if (!n) r = std::unexpected(n.error());
        } else {
          // Read, then write: a deferred transaction would fail here with "database is locked".
          r = db_.Transaction([&](Tx& tx) -> core::Result<void> {
            auto c = tx.QueryOne("SELECT COUNT(*) FROM hits WHERE thread = ?", t);
            if (!c) return std::unexpected(c.error());
            // The thread has written i rows by now, so the count equals i. Example: at i = 1 one
            // row (n = 0) exists, so n = 1. Every thread should end with n = 0..199, all distinct.
            auto n = tx.Exec("INSERT INTO hits (thread, n) VALUES (?, ?)", t, c->Get<std::int64_t>(0).value());
            if (!n) return std::unexpected(n.error());
            return {};
          });
        }
        if (!r) {
          std::lock_guard lock(mu);
          // The post-increment makes only the very first failure record its text.
          if (failures++ == 0) firstError = r.error().Text();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << firstError;
  EXPECT_EQ(count(db_, "hits"), kThreads * kPerThread);
  // Each thread's counted inserts saw exactly its own earlier rows.
  auto rows = db_.Query("SELECT thread, COUNT(DISTINCT n) FROM hits GROUP BY thread");
  ASSERT_TRUE(rows);
  // Each thread must show 200 distinct n values; a count read that missed or double-counted rows
  // would repeat a value.
  for (Row row : *rows) EXPECT_EQ(row.Get<int>(1).value(), kPerThread) << row.Get<int>(0).value();
}

TEST_P(DbTest, PreparedStatementsAreReused) {
  exec("CREATE TABLE t (id {int}, v text)");
  ASSERT_TRUE(db_.Exec("INSERT INTO t (id, v) VALUES (1, 'a')"));
  const auto before = db_.GetStats().prepared;
  // Fifty runs of the same SQL should prepare it exactly once.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(db_.QueryOne("SELECT * FROM t WHERE id = ?", 1));
  EXPECT_EQ(db_.GetStats().prepared - before, 1u);

  // A changed table under a cached statement still answers with its new shape.
  ASSERT_TRUE(db_.Exec("ALTER TABLE t ADD COLUMN extra text"));
  auto row = db_.QueryOne("SELECT * FROM t WHERE id = ?", 1);
  ASSERT_TRUE(row) << row.error().Text();
  // After ALTER TABLE, SELECT * on the cached statement must show the new column, which is NULL
  // for the old row.
  EXPECT_EQ(row->ColumnCount(), 3u);
  EXPECT_TRUE(row->IsNull(2));

  // The same when the change came through another connection: hold one
  // connection in a transaction so the query runs on a second.
  auto holder = db_.Begin();
  ASSERT_TRUE(holder);
  // holder keeps one connection busy, so this runs on the second one and caches the statement
  // there.
  ASSERT_TRUE(db_.QueryOne("SELECT * FROM t WHERE id = ?", 1));
  ASSERT_TRUE((*holder)->Exec("ALTER TABLE t ADD COLUMN more text"));
  ASSERT_TRUE((*holder)->Commit());
  // Assigning a new handle drops the committed one and takes a connection again, so the query
  // below runs on the connection whose cached statement predates the ALTER.
  holder = db_.Begin();
  ASSERT_TRUE(holder);
  row = db_.QueryOne("SELECT * FROM t WHERE id = ?", 1);
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->ColumnCount(), 4u);
  EXPECT_EQ(row->ColumnName(3), "more");
  // The pool never needed more than these two connections.
  EXPECT_EQ(db_.GetStats().open, 2);
}

TEST_P(DbTest, GenerationIsKnownOnlyWhereEveryCommitIsSeen) {
  // Servers sharing a PostgreSQL database commit without telling each other,
  // until the database holds the generation they all raise.
  EXPECT_EQ(db_.Generation().has_value(), dialect() == Dialect::SQLite);
  // A default-constructed Db has no generation.
  EXPECT_FALSE(Db().Generation());
  ASSERT_TRUE(db_.ShareGeneration());
  EXPECT_TRUE(db_.Generation());
  // Calling it again, as a restarted server would, must still succeed.
  auto ok = db_.ShareGeneration();  // the next start
  ASSERT_TRUE(ok) << ok.error().Text();
  // A pool opened afterwards reports a generation without calling ShareGeneration itself.
  auto later = Open(dialect(), dsn());  // a server started afterwards knows it at once
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_TRUE(later->Generation());
}

TEST_P(DbTest, GenerationMovesWithEveryCommittedWrite) {
  // Called first so that both engines report a generation for the checks below.
  ASSERT_TRUE(db_.ShareGeneration());
  // Pools on the database, as two servers (or processes) would hold them.
  auto db = Open(dialect(), dsn());
  auto other = Open(dialect(), dsn());
  ASSERT_TRUE(db && other);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (x integer)"));
  // An unknown generation reads as 0, which the ASSERT_NE below rules out.
  auto gen = [&] { return db->Generation().value_or(0); };
  std::uint64_t g = gen();
  ASSERT_NE(g, 0u);
  EXPECT_EQ(gen(), g) << "reads alone keep it";
  ASSERT_TRUE(db->QueryOne("SELECT COUNT(*) FROM t"));
  EXPECT_EQ(gen(), g);
  ASSERT_TRUE(db->Transaction([](Tx& t) -> core::Result<void> {
    if (auto r = t.QueryOne("SELECT COUNT(*) FROM t"); !r) return core::Fail(r.error());
    return {};
  }));
  EXPECT_EQ(gen(), g) << "a transaction that only read";

  ASSERT_TRUE(db->Exec("INSERT INTO t (x) VALUES (1)"));
  EXPECT_GT(gen(), g) << "a write outside a transaction";
  g = gen();

  // Inside a transaction it moves only once the work is committed, so a
  // reader that takes it before reading can never label new data as old.
  auto tx = db->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t (x) VALUES (2)"));
  ASSERT_TRUE((*tx)->Transaction([](Tx& inner) -> core::Result<void> {
    if (auto r = inner.Exec("INSERT INTO t (x) VALUES (3)"); !r) return core::Fail(r.error());
    return {};
  }));
  // Taken after the nested savepoint has finished but before the commit; the value must not have
  // moved yet.
  g = gen();  // a reader beside the transaction
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_GT(gen(), g) << "a commit";
  g = gen();

  // A write through a different pool must still raise this pool's generation, so the count is kept
  // in the database.
  ASSERT_TRUE(other->Exec("UPDATE t SET x = x + 10"));
  EXPECT_GT(gen(), g) << "another pool's commit";
  g = gen();
  EXPECT_FALSE(db->Transaction([](Tx& t) -> core::Result<void> {
    if (auto r = t.Exec("DELETE FROM t"); !r) return core::Fail(r.error());
    return core::Fail("changed my mind");
  }));
  EXPECT_GE(gen(), g) << "a rollback may move it; it must never go back";
  // The rollback kept rows 1, 2 and 3, which are now 11, 12 and 13.
  EXPECT_EQ(count(*db, "t"), 3);

  // A change refused outside a transaction leaves the data and the
  // connection as they were.
  ASSERT_TRUE(db->Exec("CREATE UNIQUE INDEX t_x ON t (x)"));
  g = gen();
  // 11 already exists (1 + 10), so the new unique index refuses it.
  auto twice = db->Exec("INSERT INTO t (x) VALUES (11)");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(kUniqueViolation)) << twice.error().Text();
  EXPECT_GE(gen(), g);
  // The same connection still works, and a successful write raises the generation.
  ASSERT_TRUE(db->Exec("INSERT INTO t (x) VALUES (?)", 4));
  EXPECT_GT(gen(), g);

  // A change whose kept plan went stale under another pool's schema change
  // is planned again and still raises it.
  ASSERT_TRUE(db->Query("UPDATE t SET x = x WHERE x = ? RETURNING *", 4));
  ASSERT_TRUE(other->Exec("ALTER TABLE t ADD COLUMN y text"));
  g = gen();
  auto again = db->Query("UPDATE t SET x = x WHERE x = ? RETURNING *", 4);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(again->size(), 1u);
  // The replanned statement returns both x and the new y.
  EXPECT_EQ((*again)[0].ColumnCount(), 2u);
  EXPECT_GT(gen(), g);
}

TEST_P(DbTest, ScriptsAndHostileText) {
  // A script without arguments runs every statement; the semicolon inside '1;2' is data and does
  // not split the script.
  auto script = db_.Exec(
      "CREATE TABLE a (x text); -- first\n"
      "CREATE TABLE b (y text);\n"
      "INSERT INTO a (x) VALUES ('1;2');\n");
  ASSERT_TRUE(script) << script.error().Text();
  EXPECT_EQ(count(db_, "a"), 1);
  // With arguments, text holding two statements is refused; the count of b confirms the second
  // statement never ran.
  EXPECT_FALSE(db_.Exec("INSERT INTO a (x) VALUES (?); INSERT INTO b (y) VALUES ('z')", "p"));
  EXPECT_EQ(count(db_, "b"), 0);
  // With several statements, Query answers with the last one's rows and columns.
  auto last = db_.Query("SELECT 1 AS a; SELECT 2 AS b, 'x' AS c");
  ASSERT_TRUE(last) << last.error().Text();
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(last->Columns(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ((*last)[0].Get<std::string>("c").value(), "x");

  // Quotes and placeholders in values are data, never SQL.
  const std::string sneaky = "'); DROP TABLE a; -- ?";
  ASSERT_TRUE(db_.Exec("INSERT INTO a (x) VALUES (?)", sneaky));
  EXPECT_EQ(db_.QueryOne("SELECT x FROM a WHERE x = ?", sneaky)->Get<std::string>(0).value(), sneaky);

  // Three bytes with a NUL in the middle; constructing with an explicit length keeps the NUL.
  const std::string nul("a\0b", 3);
  auto withNul = db_.Exec("INSERT INTO a (x) VALUES (?)", nul);
  // Bytes that are not valid UTF-8.
  auto badUtf8 = db_.Exec("INSERT INTO a (x) VALUES (?)", "\xff\xfe");
  if (pg()) {
    // PostgreSQL text holds neither; both are refused cleanly.
    EXPECT_FALSE(withNul);
    EXPECT_FALSE(badUtf8);
  } else {
    ASSERT_TRUE(withNul);
    // SQLite returns the embedded NUL intact; the bad UTF-8 result is not checked on this engine.
    EXPECT_EQ(db_.QueryOne("SELECT x FROM a WHERE x = ?", nul)->Get<std::string>(0).value(), nul);
  }
}

// Runs every DbTest case once for each engine in kBothEngines, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, DbTest, testdb::kBothEngines, testdb::EngineName);

// ---- SQLite only ----

class SqliteTest : public ::testing::Test {
 protected:
  // The directory name combines the process id and the test name, so parallel processes and tests
  // never share files. Leftovers from an earlier run are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("wk_sqlite_{}_{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::string pragma(const Db& db, const char* name) {
  auto row = db.QueryOne(fmt::format("PRAGMA {}", name));
  return row ? row->Get<std::string>(0).value_or("?") : row.error().Text();
}

TEST_F(SqliteTest, ConnectionSettings) {
  auto db = Open("sqlite", path("a.db"));
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(db->GetDialect(), Dialect::SQLite);
  // Defaults: WAL journal, a 5000 ms busy timeout, and foreign keys off.
  EXPECT_EQ(pragma(*db, "journal_mode"), "wal");
  EXPECT_EQ(pragma(*db, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(*db, "foreign_keys"), "0");

  // Settings carried in the data source name, as older configurations wrote them.
  auto tuned = Open("sqlite3", path("b.db") + "?_pragma=busy_timeout(0)&_journal_mode=DELETE&_fk=1");
  ASSERT_TRUE(tuned) << tuned.error().Text();
  EXPECT_EQ(pragma(*tuned, "busy_timeout"), "0");
  EXPECT_EQ(pragma(*tuned, "journal_mode"), "delete");
  EXPECT_EQ(pragma(*tuned, "foreign_keys"), "1");
  // A file: URI with mode=rwc creates the file.
  auto uri = Open("sqlite", "file:" + path("c.db") + "?mode=rwc&_busy_timeout=7");
  ASSERT_TRUE(uri) << uri.error().Text();
  EXPECT_EQ(pragma(*uri, "busy_timeout"), "7");
  EXPECT_TRUE(fs::exists(path("c.db")));

  EXPECT_FALSE(Open("sqlite", path("d.db") + "?_pragma=x;DROP TABLE y"));
  EXPECT_FALSE(Open("sqlite", path("missing/dir/e.db")));
  EXPECT_FALSE(Open("mysql", path("f.db")));
  // A default-constructed Db refuses work instead of crashing.
  EXPECT_FALSE(Db().Exec("SELECT 1"));
}

TEST_F(SqliteTest, InMemoryDatabaseIsOneConnection) {
  // Each connection to ":memory:" would be its own empty database, so the pool keeps one
  // connection and the four threads share it.
  auto db = Open(Dialect::SQLite, ":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (x integer)"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(db->Exec("INSERT INTO t (x) VALUES (1)")); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db->QueryOne("SELECT COUNT(*) FROM t")->Get<int>(0).value(), 4);
  EXPECT_EQ(db->GetStats().open, 1);
}

TEST_F(SqliteTest, WritersThatQueueTogetherStillSucceedOrFailAlone) {
  // A 300 ms busy timeout bounds how long the self-deadlock at the end waits.
  auto db = Open(Dialect::SQLite, path("line.db"), {.busyTimeoutMs = 300});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (thread integer, n integer)"));
  constexpr int kThreads = 8, kPerThread = 40;
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = db->Transaction([&](Tx& tx) -> core::Result<void> {
          if (!tx.Exec("INSERT INTO t (thread, n) VALUES (?, ?)", t, i)) return core::Fail("insert");
          // Per thread, i % 4 == 1 returns an error and i % 4 == 2 throws; 0 and 3 commit through
          // a nested savepoint. Half the bodies commit: 8 × 40 / 2 = 160.
          if (i % 4 == 1) return core::Fail("refused");
          if (i % 4 == 2) throw std::runtime_error("thrown");
          // A nested savepoint inside a body that shares its commit.
          return tx.Transaction([&](Tx& inner) -> core::Result<void> {
            if (!inner.Exec("UPDATE t SET n = n + 1000 WHERE thread = ? AND n = ?", t, i)) return core::Fail("update");
            return {};
          });
        });
        if (r) {
          ++kept;
        } else {
          EXPECT_TRUE(r.error().Text() == "refused" || r.error().Text().find("thrown") != std::string::npos) << r.error().Text();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(kept.load(), kThreads * kPerThread / 2);
  // Exactly the bodies that succeeded left their rows, each with its nested update.
  EXPECT_EQ(db->QueryOne("SELECT COUNT(*) FROM t")->Get<int>(0).value(), kept.load());
  // Every surviving row carries its +1000 update and comes from a step with i % 4 of 0 or 3.
  // Example: i = 7 leaves n = 1007, and 7 % 4 = 3.
  EXPECT_EQ(db->QueryOne("SELECT COUNT(*) FROM t WHERE n < 1000 OR (n - 1000) % 4 IN (1, 2)")->Get<int>(0).value(), 0);

  // A body that writes through the Db instead of its Tx would wait for
  // itself: it gets SQLite's answer once the busy time is over.
  auto self = db->Transaction([&](Tx&) -> core::Result<void> {
    // The outer transaction holds the write lock while this one waits for it on another
    // connection, until the 300 ms pass and the outer body returns that error.
    return db->Transaction([](Tx& tx) -> core::Result<void> {
      if (!tx.Exec("INSERT INTO t (thread, n) VALUES (-1, -1)")) return core::Fail("insert");
      return {};
    });
  });
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().Text(), "database is locked");
}

TEST_F(SqliteTest, ReadsTimesWrittenByOlderVersions) {
  auto db = Open(Dialect::SQLite, path("old.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("CREATE TABLE trips (id text, start_date datetime)"));
  ASSERT_TRUE(db->Exec(
      "INSERT INTO trips VALUES ('a', '2024-03-01 23:30:00-05:00'), ('b', '2024-03-01T23:30:00.5-05:00'),"
      "('c', '2024-03-02 04:30:00+00:00'), ('d', '2024-03-02T04:30:00Z'), ('e', 'not a time')"));
  // want has an offset of -300 minutes, which is -18000 seconds, the same value as -5 * 3600
  // below.
  const core::Time want = at(2024, 3, 1, 23, 30, 0, 0, -300);
  auto rows = db->Query("SELECT id, start_date FROM trips ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].Get<core::Time>(1).value(), want);
  // The 'T' separator and the half second are both parsed, and the -05:00 offset is kept.
  EXPECT_EQ((*rows)[1].Get<core::Time>(1).value(), (core::Time{want.instant + milliseconds(500), -5 * 3600}));
  // Rows c and d name the same instant with a zero offset, so they equal want in UTC.
  EXPECT_EQ((*rows)[2].Get<core::Time>(1).value(), want.Utc());
  EXPECT_EQ((*rows)[3].Get<core::Time>(1).value(), want.Utc());
  EXPECT_FALSE((*rows)[4].Get<core::Time>(1));
  // What we write is the fixed-width form.
  ASSERT_TRUE(db->Exec("UPDATE trips SET start_date = ? WHERE id = 'a'", want));
  // Six fractional digits and an explicit offset.
  EXPECT_EQ(db->QueryOne("SELECT start_date FROM trips WHERE id = 'a'")->Get<std::string>(0).value(),
            "2024-03-01 23:30:00.000000-05:00");
}

TEST_F(SqliteTest, WaitingWritersLeaveConnectionsToReaders) {
  // Two connections; one transaction writes while three more wait to. The
  // waiting ones must hold no connection, or the read below would wait for
  // one until a writer gave up.
  auto db = Open(Dialect::SQLite, path("w.db"), {.maxConnections = 2});
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (x integer)"));
  auto held = db->Begin();
  ASSERT_TRUE(held) << held.error().Text();
  ASSERT_TRUE((*held)->Exec("INSERT INTO t (x) VALUES (0)"));

  std::atomic<int> started{0}, failed{0};
  std::vector<std::thread> writers;
  for (int i = 1; i <= 3; ++i) {
    writers.emplace_back([&, i] {
      // started counts threads before their Transaction call; the sleep below gives them time to
      // reach the wait.
      ++started;
      auto r = db->Transaction([&](Tx& tx) -> core::Result<void> {
        auto n = tx.Exec("INSERT INTO t (x) VALUES (?)", i);
        if (!n) return core::Fail(n.error());
        return {};
      });
      if (!r) ++failed;
    });
  }
  while (started < 3) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));  // let them reach their wait
  // This read needs the second connection, which is free only if the waiting writers hold none.
  auto seen = db->QueryOne("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_EQ(seen->Get<int>(0).value(), 0) << "the open transaction is not visible yet";
  ASSERT_TRUE((*held)->Commit());
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed.load(), 0);
  // Row 0 from held plus one row from each of the three writers.
  EXPECT_EQ(db->QueryOne("SELECT COUNT(*) FROM t")->Get<int>(0).value(), 4);

  // A writer that cannot get its turn within the busy timeout fails as SQLite would.
  auto quick = Open(Dialect::SQLite, path("w.db"), {.maxConnections = 2, .busyTimeoutMs = 0});
  ASSERT_TRUE(quick);
  auto first = quick->Begin();
  ASSERT_TRUE(first);
  auto second = quick->Begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "database is locked");
}

TEST_F(SqliteTest, ExclusiveSingleConnectionHoldsAFileAgainstOthers) {
  // The shape of an instance lock: one connection, no waiting, an exclusive
  // transaction that stays open.
  const Options lockOptions{.maxConnections = 1, .busyTimeoutMs = 0, .wal = false};
  auto first = Open(Dialect::SQLite, path(".instance.lock"), lockOptions);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(first->Exec("CREATE TABLE IF NOT EXISTS lock (pid INTEGER)"));
  auto held = first->Begin(TxMode::Exclusive);
  ASSERT_TRUE(held) << held.error().Text();
  ASSERT_TRUE((*held)->Exec("INSERT INTO lock (pid) VALUES (?)", 1));

  auto second = Open(Dialect::SQLite, path(".instance.lock"), lockOptions);
  ASSERT_TRUE(second);
  // Even a no-op CREATE IF NOT EXISTS fails at once while the exclusive transaction is open.
  auto blocked = second->Exec("CREATE TABLE IF NOT EXISTS lock (pid INTEGER)");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text(), "database is locked");
  EXPECT_FALSE(second->Begin(TxMode::Exclusive));

  // Destroying the handle without Commit rolls back the insert and releases the lock.
  held->reset();  // releasing the transaction frees the file
  ASSERT_TRUE(second->Exec("CREATE TABLE IF NOT EXISTS lock (pid INTEGER)"));
  EXPECT_TRUE(second->Begin(TxMode::Exclusive));
}

}  // namespace
}  // namespace database
