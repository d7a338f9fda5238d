// One small interface over SQLite and PostgreSQL.
//
//   auto db = database::Open("sqlite", "/data/wanderkin.db");
//   db->Exec("UPDATE users SET name = ? WHERE id = ?", name, id);
//   auto row = db->QueryOne("SELECT name, created_at FROM users WHERE id = ?", id);
//   db->Transaction([&](database::Tx& tx) -> core::Result<void> { ... });
//
// Db and Tx are both a Handle, so helpers take `const Handle&` and work
// inside or outside a transaction. Placeholders are "?" in both dialects.
//
// Stored forms:
// - time: SQLite keeps text "2006-01-02 15:04:05.000000-07:00" in the
//   value's own offset (fixed width, so values of one offset sort and compare
//   as text; write the app's own clock in UTC, core::Time::Now() does).
//   Reading accepts any common RFC 3339 variant. PostgreSQL keeps
//   timestamptz, which stores only the instant: times come back in UTC.
// - bool: SQLite 1/0; PostgreSQL boolean.
// - JSON: text in SQLite, jsonb (or text) in PostgreSQL.
//
// SQLite connections run in WAL mode with a busy timeout (5 s) and leave
// foreign keys unenforced (SQLite's default; the schema declares them for
// PostgreSQL, which enforces them). Every commit is synced to disk, so a
// power cut loses nothing that was answered as saved. Transactions begin IMMEDIATE, so concurrent writers
// queue instead of failing with "database is locked"; a pool's own
// transactions queue in the pool, before taking a connection, for at most
// the busy timeout, and never hold a connection while they wait. Bodies that
// queued together run in one transaction, each in a savepoint, and share
// its commit (and its sync): each still succeeds or fails alone.
//
// Inside a transaction, use its Tx for every statement: the Db would take a
// second connection, which waits behind the transaction's lock (SQLite) or
// sees none of its work.
//
// On PostgreSQL a failed statement aborts the whole transaction; to try a
// statement and carry on after its failure, run it in a nested Transaction
// (a savepoint) or use an ON CONFLICT clause. There "?" is also a jsonb
// operator: write "??" for a literal "?" (PostgreSQL only).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "database/dialect.h"
#include "database/rows.h"
#include "database/value.h"

namespace database {

class Tx;

namespace detail {
class Conn;
class Pool;
struct WriteJob;

// A non-owning reference to a callable, for callbacks that do not outlive the call.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef> && std::invocable<F&, A...>)
  FnRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

template <class... A>
concept Args = (std::constructible_from<Value, const A&> && ...);
}  // namespace detail

// How a top-level transaction begins on SQLite. PostgreSQL always uses BEGIN.
enum class TxMode {
  Immediate,  // takes the write lock at once; the default
  Exclusive,  // also keeps readers of other connections out (rollback-journal files)
};

// The query interface shared by Db and Tx.
class Handle {
 public:
  virtual ~Handle() = default;

  Dialect GetDialect() const { return dialect_; }
  bool IsPostgres() const { return dialect_ == Dialect::Postgres; }

  // Runs a statement; returns the number of rows it changed. Without
  // parameters the text may hold several statements separated by ";"
  // (the count is then the last one's).
  core::Result<std::int64_t> Exec(std::string_view sql, Params params = {}) const;
  template <class... A>
    requires(sizeof...(A) > 0 && detail::Args<A...>)
  core::Result<std::int64_t> Exec(std::string_view sql, const A&... args) const {
    const Value values[] = {Value(args)...};
    return Exec(sql, Params(values));
  }

  // Runs a query and reads all its rows.
  core::Result<Rows> Query(std::string_view sql, Params params = {}) const;
  template <class... A>
    requires(sizeof...(A) > 0 && detail::Args<A...>)
  core::Result<Rows> Query(std::string_view sql, const A&... args) const {
    const Value values[] = {Value(args)...};
    return Query(sql, Params(values));
  }

  // The first row of a query; kNoRows when there is none.
  core::Result<Row> QueryOne(std::string_view sql, Params params = {}) const;
  template <class... A>
    requires(sizeof...(A) > 0 && detail::Args<A...>)
  core::Result<Row> QueryOne(std::string_view sql, const A&... args) const {
    const Value values[] = {Value(args)...};
    return QueryOne(sql, Params(values));
  }

  // Runs `fn` in a transaction (a savepoint when called on a Tx): commits
  // when it returns a value, rolls back when it returns an error or throws
  // (the exception becomes an error). `fn` takes Tx& and returns
  // core::Result<T>; Transaction returns the same.
  template <class F>
    requires std::invocable<F&, Tx&>
  auto Transaction(F&& fn) const -> std::invoke_result_t<F&, Tx&> {
    using R = std::invoke_result_t<F&, Tx&>;
    using T = typename R::value_type;
    if constexpr (std::is_void_v<T>) {
      return runTransaction(fn);
    } else {
      std::optional<T> out;
      auto body = [&](Tx& tx) -> core::Result<void> {
        R r = fn(tx);
        if (!r) return std::unexpected(std::move(r.error()));
        out.emplace(std::move(*r));
        return {};
      };
      if (auto r = runTransaction(body); !r) return std::unexpected(std::move(r.error()));
      return std::move(*out);
    }
  }

 protected:
  explicit Handle(Dialect d) : dialect_(d) {}
  Handle(const Handle&) = default;
  Handle& operator=(const Handle&) = default;

  using ConnFn = detail::FnRef<core::Result<void>(detail::Conn&)>;
  using TxFn = detail::FnRef<core::Result<void>(Tx&)>;
  // Runs `fn` on a connection: a pooled one for Db, the transaction's for Tx.
  virtual core::Result<void> withConn(ConnFn fn) const = 0;
  virtual core::Result<void> runTransaction(TxFn fn) const = 0;
  // Whether a write outside a transaction should queue with the writers.
  virtual bool queuesWrites() const { return false; }

 private:
  Dialect dialect_;
};

struct Options {
  int maxConnections = 16;   // pool size; an in-memory SQLite database always uses 1
  int busyTimeoutMs = 5000;  // SQLite: how long a statement waits for a lock
  bool wal = true;           // SQLite: journal_mode=WAL
};

struct Stats {
  int open = 0;               // connections open now
  int idle = 0;               // of those, waiting in the pool
  std::uint64_t prepared = 0;  // statements prepared since Open
};

// The database: a connection pool. Copies share the pool; it is safe to use
// from many threads. The pool closes when the last copy (or the last
// transaction taken from it) is gone.
class Db final : public Handle {
 public:
  Db();  // not open: every call fails
  Db(const Db&) = default;
  Db& operator=(const Db&) = default;
  ~Db() override;

  // A transaction that lives until Commit, Rollback or its destruction
  // (which rolls back), holding one connection all that time.
  core::Result<std::unique_ptr<Tx>> Begin(TxMode mode = TxMode::Immediate) const;

  Stats GetStats() const;

  // A number that changes whenever committed data may have changed: after
  // each commit through this pool that wrote, and once any connection sees
  // a commit made elsewhere (another pool or process on the same SQLite
  // file; on PostgreSQL, any server's commit). Read it before reading the
  // data it is to vouch for. nullopt when the engine cannot tell (a
  // PostgreSQL database without the shared generation) or the check failed.
  std::optional<std::uint64_t> Generation() const;

  // Makes PostgreSQL's generation, which every server on the database
  // shares, at start: one counter row (table wk_generation, owned here) that
  // each transaction which wrote raises just before it commits, and each
  // write outside a transaction in one made for it. Pools opened after it
  // exists raise it too. Commits of writers then queue on that row for the
  // moment of their commit. SQLite needs nothing: its file shows every commit.
  core::Result<void> ShareGeneration() const;

 private:
  friend core::Result<Db> Open(Dialect, std::string_view, const Options&);
  explicit Db(std::shared_ptr<detail::Pool> pool);
  core::Result<void> withConn(ConnFn fn) const override;
  core::Result<void> runTransaction(TxFn fn) const override;
  bool queuesWrites() const override;
  // Runs the bodies of a writers' line in one transaction.
  void runBatch(const std::vector<detail::WriteJob*>& batch) const;

  std::shared_ptr<detail::Pool> pool_;
};

// A transaction or, when nested, a savepoint. Only for the thread that began it.
class Tx final : public Handle {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx() override;

  core::Result<void> Commit();
  core::Result<void> Rollback();
  // 0 for a transaction, 1 for a savepoint inside it, ...
  int Depth() const { return depth_; }

 private:
  friend class Db;
  struct Lease;
  Tx(Dialect d, std::unique_ptr<Lease> lease, detail::Conn* conn, int depth);
  core::Result<void> withConn(ConnFn fn) const override;
  core::Result<void> runTransaction(TxFn fn) const override;
  core::Result<void> finish(bool commit);

  std::unique_ptr<Lease> lease_;  // a top-level transaction's connection (and with it the pool)
  detail::Conn* conn_;
  int depth_;
  bool done_ = false;
};

// Opens a database: `dialect` with its data source name (a file path or
// SQLite URI; a PostgreSQL URL or key/value string). Connects once to check.
core::Result<Db> Open(Dialect dialect, std::string_view dsn, const Options& options = {});
// The same by driver name: "sqlite", "sqlite3", "postgres" or "postgresql".
core::Result<Db> Open(std::string_view driver, std::string_view dsn, const Options& options = {});

}  // namespace database
