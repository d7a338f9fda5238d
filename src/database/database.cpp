#include "database/database.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "database/driver.h"
#include "database/sql.h"

namespace database {

std::string_view DialectName(Dialect d) {
  return d == Dialect::Postgres ? "postgres" : "sqlite";
}

namespace detail {

bool WritesData(std::string_view sql) {
  static constexpr std::string_view kWrites[] = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
  std::string word = FirstKeyword(sql);
  for (auto w : kWrites) {
    if (word == w) return true;
  }
  return false;
}

bool Cacheable(std::string_view sql) {
  static constexpr std::string_view kData[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "REPLACE", "VALUES"};
  std::string word = FirstKeyword(sql);
  for (auto w : kData) {
    if (word == w) return true;
  }
  return false;
}

using Connect = std::function<core::Result<std::unique_ptr<Conn>>(Counters*)>;

// A transaction body waiting in the writers' line, and what became of it.
struct WriteJob {
  FnRef<core::Result<void>(Tx&)> fn;
  core::Result<void> result;
  bool taken = false;  // a leader runs it now
  bool done = false;
};

// SQLite syncs the disk at every commit, and that sync, not the statements,
// is most of a small write's time. Writers that arrive while one commits wait
// here; the next leader runs every waiting body in one transaction, each in
// a savepoint of its own, and commits once. A body still succeeds or fails
// alone, and none is answered before the commit that holds it is on disk.
struct WriteLine {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<WriteJob*> waiting;
  bool leading = false;
};

// Connections are opened on demand up to `max`; callers beyond that wait.
// Idle connections are reused last-in first-out, which keeps the busiest
// statement caches warm.
class Pool {
 public:
  Pool(Dialect dialect, Connect connect, int max, std::optional<std::chrono::milliseconds> writeGate = std::nullopt)
      : dialect_(dialect), connect_(std::move(connect)), max_(max), gateWait_(writeGate) {}

  Dialect dialect() const { return dialect_; }

  // SQLite lets one transaction write at a time and makes the others poll
  // the file lock with growing sleeps, each holding a connection meanwhile.
  // Writers of this pool queue here instead, before taking a connection:
  // the lock passes on at once and readers keep the connections. An empty
  // lock is answered when this pool needs none; a busy one as SQLite would.
  core::Result<std::unique_lock<std::timed_mutex>> EnterWrite() {
    if (!gateWait_) return std::unique_lock<std::timed_mutex>();
    std::unique_lock gate(writeGate_, std::defer_lock);
    if (!gate.try_lock_for(*gateWait_)) return core::Fail("database is locked");
    return gate;
  }

  core::Result<std::unique_ptr<Conn>> Acquire() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
      if (open_ < max_) {
        ++open_;
        lock.unlock();
        auto conn = connect_(&counters_);
        if (!conn) {
          lock.lock();
          --open_;
          cv_.notify_one();
        }
        return conn;
      }
      cv_.wait(lock);
    }
  }

  void Release(std::unique_ptr<Conn> conn) {
    // A transaction left open by a bare "BEGIN" must not leak to the next user.
    if (!conn->Broken() && conn->InTransaction()) (void)conn->Exec("ROLLBACK", {});
    bool keep = !conn->Broken() && !conn->InTransaction();
    {
      std::lock_guard lock(mu_);
      if (keep) {
        idle_.push_back(std::move(conn));
      } else {
        --open_;
      }
    }
    cv_.notify_one();
    // A dropped connection closes here, outside the lock.
  }

  Counters& counters() { return counters_; }

  // The writers' line of a pool that has a write gate; null otherwise.
  WriteLine* line() { return gateWait_ ? &line_ : nullptr; }
  std::chrono::milliseconds gateWait() const { return gateWait_.value_or(std::chrono::milliseconds(0)); }

  Stats GetStats() {
    std::lock_guard lock(mu_);
    return Stats{open_, int(idle_.size()), counters_.prepared.load(std::memory_order_relaxed)};
  }

 private:
  const Dialect dialect_;
  const Connect connect_;
  const int max_;
  const std::optional<std::chrono::milliseconds> gateWait_;
  std::timed_mutex writeGate_;
  WriteLine line_;
  Counters counters_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
};

}  // namespace detail

namespace {

constexpr std::string_view kTxDone = "transaction has already been committed or rolled back";

core::Error notOpen() {
  return core::Error("database is not open");
}

// At most this many bodies share one commit, so a long line still moves.
constexpr std::size_t kLineBatch = 32;

std::string savepointName(int depth) {
  return fmt::format("wk_sp{}", depth);
}

}  // namespace

// A pooled connection held for the life of a call or a transaction.
struct Tx::Lease {
  std::shared_ptr<detail::Pool> pool;
  std::unique_lock<std::timed_mutex> gate;  // a transaction's place as the pool's writer; opens after the connection goes back
  std::unique_ptr<detail::Conn> conn;

  Lease(std::shared_ptr<detail::Pool> p, std::unique_ptr<detail::Conn> c, std::unique_lock<std::timed_mutex> g = {})
      : pool(std::move(p)), gate(std::move(g)), conn(std::move(c)) {}
  ~Lease() {
    if (conn) pool->Release(std::move(conn));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

// ---- Handle ----

namespace {

// A statement with its `IN ?` lists written out, when it has any.
struct Expanded {
  std::string sql;
  std::vector<Value> params;
};

core::Result<void> expandLists(std::string_view& sql, Params& params, Dialect dialect, Expanded& out) {
  if (!HasList(params)) return {};
  if (auto r = ExpandLists(sql, params, dialect, out.sql, out.params); !r) return r;
  sql = out.sql;
  params = out.params;
  return {};
}

}  // namespace

core::Result<std::int64_t> Handle::Exec(std::string_view sql, Params params) const {
  std::int64_t affected = 0;
  if (queuesWrites() && detail::WritesData(sql)) {
    // A write of its own joins the writers' line rather than racing it for
    // SQLite's lock.
    auto r = runTransaction([&](Tx& tx) -> core::Result<void> {
      auto n = tx.Exec(sql, params);
      if (!n) return std::unexpected(std::move(n.error()));
      affected = *n;
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return affected;
  }
  Expanded expanded;
  if (auto r = expandLists(sql, params, dialect_, expanded); !r) return std::unexpected(std::move(r.error()));
  auto r = withConn([&](detail::Conn& c) -> core::Result<void> {
    auto n = c.Exec(sql, params);
    if (!n) return std::unexpected(std::move(n.error()));
    affected = *n;
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return affected;
}

core::Result<Rows> Handle::Query(std::string_view sql, Params params) const {
  Expanded expanded;
  if (auto r = expandLists(sql, params, dialect_, expanded); !r) return std::unexpected(std::move(r.error()));
  Rows rows;
  auto r = withConn([&](detail::Conn& c) -> core::Result<void> {
    auto q = c.Query(sql, params);
    if (!q) return std::unexpected(std::move(q.error()));
    rows = std::move(*q);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return rows;
}

core::Result<Row> Handle::QueryOne(std::string_view sql, Params params) const {
  auto rows = Query(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return core::Fail(core::Error::Of(kNoRows, "no rows in result set"));
  return (*rows)[0];
}

namespace {

// Runs a transaction's body and ends the transaction by its outcome.
core::Result<void> runBody(Tx& tx, detail::FnRef<core::Result<void>(Tx&)> fn,
                           detail::FnRef<core::Result<void>(bool)> finish) {
  core::Result<void> r;
  try {
    r = fn(tx);
  } catch (const std::exception& e) {
    r = core::Fail(std::string("transaction aborted by exception: ") + e.what());
  } catch (...) {
    r = core::Fail("transaction aborted by an unknown exception");
  }
  auto done = finish(r.has_value());
  if (!r) return r;  // the body's error tells more than a failed rollback
  return done;
}

}  // namespace

// ---- Db ----

Db::Db() : Handle(Dialect::SQLite) {}
Db::Db(std::shared_ptr<detail::Pool> pool) : Handle(pool->dialect()), pool_(std::move(pool)) {}
Db::~Db() = default;

bool Db::queuesWrites() const {
  return pool_ && pool_->line();
}

core::Result<void> Db::withConn(ConnFn fn) const {
  if (!pool_) return core::Fail(notOpen());
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  Tx::Lease lease(pool_, std::move(*conn));
  return fn(*lease.conn);
}

core::Result<std::unique_ptr<Tx>> Db::Begin(TxMode mode) const {
  if (!pool_) return core::Fail(notOpen());
  auto gate = pool_->EnterWrite();
  if (!gate) return std::unexpected(std::move(gate.error()));
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto lease = std::make_unique<Tx::Lease>(pool_, std::move(*conn), std::move(*gate));
  std::string_view begin = "BEGIN";
  if (GetDialect() == Dialect::SQLite) begin = mode == TxMode::Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
  if (auto r = lease->conn->Exec(begin, {}); !r) return std::unexpected(std::move(r.error()));
  detail::Conn* c = lease->conn.get();
  return std::unique_ptr<Tx>(new Tx(GetDialect(), std::move(lease), c, 0));
}

core::Result<void> Db::runTransaction(TxFn fn) const {
  detail::WriteLine* line = pool_ ? pool_->line() : nullptr;
  if (!line) {
    auto tx = Begin();
    if (!tx) return std::unexpected(std::move(tx.error()));
    Tx& t = **tx;
    return runBody(t, fn, [&](bool commit) { return t.finish(commit); });
  }
  detail::WriteJob job{fn};
  const auto deadline = std::chrono::steady_clock::now() + pool_->gateWait();
  std::unique_lock lock(line->mu);
  line->waiting.push_back(&job);
  while (!job.done) {
    if (!line->leading) {
      line->leading = true;
      std::vector<detail::WriteJob*> batch;
      while (!line->waiting.empty() && batch.size() < kLineBatch) {
        batch.push_back(line->waiting.front());
        line->waiting.pop_front();
        batch.back()->taken = true;
      }
      lock.unlock();
      runBatch(batch);
      lock.lock();
      for (auto* j : batch) j->done = true;
      line->leading = false;
      line->cv.notify_all();
    } else if (job.taken) {
      line->cv.wait(lock);
    } else if (line->cv.wait_until(lock, deadline) == std::cv_status::timeout && !job.taken) {
      // As long as SQLite itself would wait; a body that writes through the
      // Db instead of its Tx ends here rather than waiting for itself.
      std::erase(line->waiting, &job);
      return core::Fail("database is locked");
    }
  }
  return std::move(job.result);
}

void Db::runBatch(const std::vector<detail::WriteJob*>& batch) const {
  auto tx = Begin();
  if (!tx) {
    for (auto* j : batch) j->result = std::unexpected(tx.error());
    return;
  }
  Tx& t = **tx;
  if (batch.size() == 1) {
    batch[0]->result = runBody(t, batch[0]->fn, [&](bool commit) { return t.finish(commit); });
    return;
  }
  for (auto* j : batch) {
    j->result = t.runTransaction(j->fn);
    if (!t.conn_->InTransaction()) {
      // SQLite ended the transaction itself (a full disk, an I/O error):
      // nothing of the line was kept, and the bodies after it never ran.
      core::Error lost("transaction rolled back by the database");
      if (!j->result) lost = j->result.error();
      for (auto* k : batch) {
        if (k->result) k->result = std::unexpected(lost);
      }
      (void)t.finish(false);
      return;
    }
  }
  if (auto done = t.Commit(); !done) {
    for (auto* j : batch) {
      if (j->result) j->result = std::unexpected(done.error());
    }
  }
}

Stats Db::GetStats() const {
  return pool_ ? pool_->GetStats() : Stats{};
}

std::optional<std::uint64_t> Db::Generation() const {
  // No connection is taken for a PostgreSQL database without the shared generation.
  if (!pool_ || (IsPostgres() && !pool_->counters().sharedGeneration.load(std::memory_order_acquire))) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> seen;
  auto r = withConn([&](detail::Conn& c) -> core::Result<void> {
    auto g = c.Generation();
    if (!g) return std::unexpected(std::move(g.error()));
    seen = *g;
    return {};
  });
  if (!r) return std::nullopt;
  return seen;
}

core::Result<void> Db::ShareGeneration() const {
  return withConn([](detail::Conn& c) { return c.ShareGeneration(); });
}

// ---- Tx ----

Tx::Tx(Dialect d, std::unique_ptr<Lease> lease, detail::Conn* conn, int depth)
    : Handle(d), lease_(std::move(lease)), conn_(conn), depth_(depth) {}

Tx::~Tx() {
  if (!done_) (void)finish(false);
}

core::Result<void> Tx::withConn(ConnFn fn) const {
  if (done_) return core::Fail(std::string(kTxDone));
  return fn(*conn_);
}

core::Result<void> Tx::runTransaction(TxFn fn) const {
  if (done_) return core::Fail(std::string(kTxDone));
  std::string name = savepointName(depth_ + 1);
  if (auto r = conn_->Exec("SAVEPOINT " + name, {}); !r) return std::unexpected(std::move(r.error()));
  Tx child(GetDialect(), nullptr, conn_, depth_ + 1);
  return runBody(child, fn, [&](bool commit) { return child.finish(commit); });
}

core::Result<void> Tx::Commit() {
  return finish(true);
}

core::Result<void> Tx::Rollback() {
  return finish(false);
}

core::Result<void> Tx::finish(bool commit) {
  if (done_) return core::Fail(std::string(kTxDone));
  done_ = true;
  // PostgreSQL turns the COMMIT of a failed transaction into a silent rollback;
  // say so instead.
  core::Result<void> status;
  if (commit && conn_->InFailedTransaction()) {
    status = core::Fail("transaction rolled back: an earlier statement in it failed");
    commit = false;
  }
  auto run = [&](const std::string& sql) -> core::Result<void> {
    auto r = conn_->Exec(sql, {});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
  if (depth_ == 0) {
    if (commit) {
      status = run("COMMIT");
    }
    // A failed COMMIT leaves the transaction open; some SQLite errors end it themselves.
    if (conn_->InTransaction()) {
      auto r = run("ROLLBACK");
      if (status && !r) status = r;
    }
    lease_.reset();  // the connection goes back to the pool now
    return status;
  }
  std::string name = savepointName(depth_);
  if (commit) {
    status = run("RELEASE SAVEPOINT " + name);
    if (status) return status;
  }
  auto r = run("ROLLBACK TO SAVEPOINT " + name);
  if (r) r = run("RELEASE SAVEPOINT " + name);
  if (status && !r) status = r;
  return status;
}

// ---- Open ----

core::Result<Db> Open(Dialect dialect, std::string_view dsn, const Options& options) {
  int max = options.maxConnections < 1 ? 1 : options.maxConnections;
  detail::Connect connect;
  std::optional<std::chrono::milliseconds> writeGate;
  if (dialect == Dialect::SQLite) {
    detail::SqliteConfig config{std::string(dsn), options.busyTimeoutMs, options.wal};
    if (detail::SqliteInMemory(dsn)) max = 1;
    if (max > 1) writeGate = std::chrono::milliseconds(std::max(options.busyTimeoutMs, 0));
    connect = [config](detail::Counters* c) { return detail::OpenSqlite(config, c); };
  } else {
    connect = [url = std::string(dsn)](detail::Counters* c) { return detail::OpenPostgres(url, c); };
  }
  auto pool = std::make_shared<detail::Pool>(dialect, std::move(connect), max, writeGate);
  // Connect once now, so a bad data source fails here rather than at first use.
  auto first = pool->Acquire();
  if (!first) return std::unexpected(std::move(first.error()));
  pool->Release(std::move(*first));
  return Db(std::move(pool));
}

core::Result<Db> Open(std::string_view driver, std::string_view dsn, const Options& options) {
  struct Name {
    std::string_view name;
    Dialect dialect;
  };
  static constexpr Name kDrivers[] = {{"sqlite", Dialect::SQLite},
                                      {"sqlite3", Dialect::SQLite},
                                      {"postgres", Dialect::Postgres},
                                      {"postgresql", Dialect::Postgres}};
  for (const auto& d : kDrivers) {
    if (d.name == driver) return Open(d.dialect, dsn, options);
  }
  return core::Fail(fmt::format("unknown database driver {:?}", driver));
}

}  // namespace database
