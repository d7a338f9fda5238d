// Inserts and point reads through the database layer against the raw sqlite3
// C API running the same statements on an identically configured file (WAL,
// busy timeout 5 s). Target: the layer costs at most 1.5x the raw API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/time.h"
#include "database/database.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 10000;  // rows preloaded for point reads
constexpr int kBatch = 1000;  // inserts per transaction in the batched runs

const char* kSchema = "CREATE TABLE items (id text PRIMARY KEY, name text NOT NULL, n integer NOT NULL, created_at datetime)";
const char* kInsert = "INSERT INTO items (id, name, n, created_at) VALUES (?, ?, ?, ?)";
const char* kSelect = "SELECT name, n FROM items WHERE id = ?";

// Zero-pads the number to eight digits, e.g. prefix "r" and 42 give "r-00000042"; snprintf
// truncates rather than overruns if the result passes 31 characters.
std::string itemId(const char* prefix, long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%08ld", prefix, i);
  return buf;
}

fs::path freshDir(const char* name) {
  // The process id and name give each benchmark its own directory; remove_all first clears
  // leftovers of an earlier run with the same id.
  fs::path dir = fs::temp_directory_path() / (std::string("wk-db-bench-") + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Turns any failed step into a runtime_error carrying the given text.
void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// ---- raw sqlite3 ----

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  fs::path dir;

  explicit Raw(const char* name) : dir(freshDir(name)) {
    // NOMUTEX leaves the connection without its own locking, as one thread uses it; CREATE makes
    // the file in the fresh directory.
    must(sqlite3_open_v2((dir / "raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr) == SQLITE_OK,
         "open");
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA journal_mode = WAL");
    exec(kSchema);
    // Both statements are prepared once and reused, so each iteration pays only bind, step and
    // reset; PERSISTENT tells sqlite they will be kept long.
    must(sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr) == SQLITE_OK, "prepare");
    must(sqlite3_prepare_v3(db, kSelect, -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr) == SQLITE_OK, "prepare");
  }
  ~Raw() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
    fs::remove_all(dir);
  }
  void exec(const char* sql) { must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db)); }

  void add(const std::string& id, long n, const core::Time& t) {
    std::string when = core::FormatTimestamp(t);
    // SQLITE_STATIC means sqlite keeps the pointers without copying, so id and when must live
    // until the step below, which they do.
    sqlite3_bind_text(insert, 1, id.data(), int(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "a place name", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, n);
    sqlite3_bind_text(insert, 4, when.data(), int(when.size()), SQLITE_STATIC);
    must(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(db));
    // Reset and cleared bindings leave the statement ready for the next call and holding no
    // pointer into this call's strings.
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }

  void get(const std::string& id, std::string& name, long& n) {
    sqlite3_bind_text(select, 1, id.data(), int(id.size()), SQLITE_STATIC);
    // A missing id throws rather than leaving name and n stale.
    must(sqlite3_step(select) == SQLITE_ROW, "no row");
    // The column text is copied before the reset below, after which the pointer is no longer
    // valid.
    name.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), size_t(sqlite3_column_bytes(select, 0)));
    n = long(sqlite3_column_int64(select, 1));
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
  }
};

// ---- our layer ----

struct Layer {
  fs::path dir;
  database::Db db;

  explicit Layer(const char* name) : dir(freshDir(name)) {
    auto opened = database::Open(database::Dialect::SQLite, (dir / "layer.db").string());
    must(opened.has_value(), "open");
    db = *opened;
    must(db.Exec(kSchema).has_value(), "schema");
  }
  ~Layer() {
    // Drops the handle to the database before its directory is removed.
    db = database::Db();
    fs::remove_all(dir);
  }

  // Takes a Handle so the same call works on the Db itself and on a transaction, as the benchmarks
  // below pass both.
  static void add(const database::Handle& h, const std::string& id, long n, const core::Time& t) {
    auto r = h.Exec(kInsert, id, "a place name", n, t);
    // The error text is built only on failure, since error() has no value to give on success.
    must(r.has_value(), r ? "" : r.error().Text());
  }

  void get(const std::string& id, std::string& name, long& n) {
    auto row = db.QueryOne(kSelect, id);
    must(row.has_value(), "no row");
    // value() throws if the column cannot be read as the asked type.
    name = row->Get<std::string>(0).value();
    n = row->Get<long>(1).value();
  }
};

// ---- inserts, batched in transactions: the layer's own cost ----

void BM_RawInsertBatched(benchmark::State& state) {
  Raw raw("raw-insert");
  const core::Time now = core::Time::Now();
  long i = 0;
  // One write transaction stays open; every kBatch rows it commits and opens the next, e.g. after
  // rows 1000 and 2000, and the COMMIT after the loop closes the last, possibly partial, batch.
  raw.exec("BEGIN IMMEDIATE");
  for (auto _ : state) {
    raw.add(itemId("i", i), i, now);
    if (++i % kBatch == 0) {
      raw.exec("COMMIT");
      raw.exec("BEGIN IMMEDIATE");
    }
  }
  raw.exec("COMMIT");
  // Counting one item per iteration makes the report a rate of rows.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertBatched);

void BM_LayerInsertBatched(benchmark::State& state) {
  Layer layer("layer-insert");
  const core::Time now = core::Time::Now();
  long i = 0;
  auto tx = layer.db.Begin();
  must(tx.has_value(), "begin");
  for (auto _ : state) {
    Layer::add(**tx, itemId("i", i), i, now);
    if (++i % kBatch == 0) {
      must((*tx)->Commit().has_value(), "commit");
      // Commit ends this transaction, so a new one replaces it for the next batch.
      tx = layer.db.Begin();
      must(tx.has_value(), "begin");
    }
  }
  must((*tx)->Commit().has_value(), "commit");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerInsertBatched);

// ---- inserts, each its own transaction: what a request pays (disk sync included) ----

void BM_RawInsertAutocommit(benchmark::State& state) {
  Raw raw("raw-autocommit");
  const core::Time now = core::Time::Now();
  long i = 0;
  // No transaction is opened, so every insert commits on its own.
  for (auto _ : state) {
    raw.add(itemId("a", i), i, now);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertAutocommit);

void BM_LayerInsertAutocommit(benchmark::State& state) {
  Layer layer("layer-autocommit");
  const core::Time now = core::Time::Now();
  long i = 0;
  for (auto _ : state) {
    Layer::add(layer.db, itemId("a", i), i, now);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerInsertAutocommit);

// ---- point reads by primary key ----

void BM_RawPointRead(benchmark::State& state) {
  Raw raw("raw-read");
  const core::Time now = core::Time::Now();
  // The rows are loaded before the timed loop, all in one transaction.
  raw.exec("BEGIN");
  for (long i = 0; i < kRows; ++i) raw.add(itemId("r", i), i, now);
  raw.exec("COMMIT");
  std::string name;
  long n = 0, i = 0;
  for (auto _ : state) {
    // The modulo cycles over the preloaded ids, e.g. iteration 10001 reads "r-00000001".
    raw.get(itemId("r", i++ % kRows), name, n);
    // Keeps the read result alive so the compiler cannot drop the call.
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPointRead);

void BM_LayerPointRead(benchmark::State& state) {
  Layer layer("layer-read");
  const core::Time now = core::Time::Now();
  // Preloads through the layer's transaction helper; the lambda returns an empty success so the
  // batch commits.
  must(layer.db
           .Transaction([&](database::Tx& tx) -> core::Result<void> {
             for (long i = 0; i < kRows; ++i) Layer::add(tx, itemId("r", i), i, now);
             return {};
           })
           .has_value(),
       "preload");
  std::string name;
  long n = 0, i = 0;
  for (auto _ : state) {
    layer.get(itemId("r", i++ % kRows), name, n);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerPointRead);

}  // namespace

BENCHMARK_MAIN();
