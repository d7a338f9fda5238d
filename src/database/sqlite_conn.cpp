// The SQLite driver: one sqlite3 connection with its statement cache.
#include <sqlite3.h>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>

#include "database/driver.h"
#include "core/text.h"
#include "database/sql.h"

namespace database::detail {
namespace {

// Beyond this many distinct statements the cache starts over; generated SQL
// (IN lists of many lengths) must not grow it without bound.
constexpr size_t kMaxCachedStatements = 512;

// Marked transparent so cache_.find can take a string_view directly, with std::equal_to<>, without
// building a std::string first.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A prepared statement kept for reuse, with the column names last read from it. reprepared holds
// SQLite's re-prepare count as of that read.
struct Cached {
  sqlite3_stmt* stmt = nullptr;
  ColumnNames columns;
  int reprepared = 0;  // SQLite re-prepares after schema changes; names may change then
};

// The names are shared, so every result read through the same cached statement points at one
// vector. A null name becomes "".
ColumnNames columnNames(sqlite3_stmt* stmt) {
  auto names = std::make_shared<std::vector<std::string>>();
  int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names->emplace_back(name ? name : "");
  }
  return names;
}

// Whether nothing but white space or comments follows `tail` up to `end`.
bool onlySpaceOrComments(const char* tail, const char* end) {
  // A null tail or a tail at the end means the whole text was one statement. FirstKeyword also
  // skips ";" and "(", so a trailing "; ;" counts as nothing.
  return tail == nullptr || tail >= end || FirstKeyword(std::string_view(tail, size_t(end - tail))).empty();
}

// Percent-decoding for DSN query values.
std::string unescape(std::string_view s) {
  // "a%20b+c" decodes to "a b c". A "%" not followed by two hex digits is kept as it is.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = core::HexDigitValue;
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// A data source name split into what sqlite3_open_v2 takes and the
// connection settings given as "_name=value" parameters (the form other
// SQLite drivers accept, so older DATABASE_URL values keep working).
struct Target {
  std::string filename;
  bool uri = false;
  std::optional<int> busyTimeoutMs;
  std::vector<std::string> pragmas;
};

// Letters, digits, "_", "(", ")", "=", "-", "." and space are the only characters allowed, so a
// ";" or a quote anywhere rejects the whole value. Empty values are rejected too.
bool safePragma(std::string_view p) {
  if (p.empty()) return false;
  for (char c : p) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '(' ||
              c == ')' || c == '=' || c == '-' || c == ' ' || c == '.';
    if (!ok) return false;
  }
  return true;
}

core::Result<Target> parseDsn(std::string_view dsn) {
  Target t;
  size_t q = dsn.find('?');
  std::string_view base = dsn.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : dsn.substr(q + 1);
  std::string kept;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // A key with no "=" gets an empty value, which safePragma and stoi both reject.
    std::string value = eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1));
    if (key == "_pragma") {
      if (!safePragma(value)) return core::Fail(fmt::format("sqlite: invalid _pragma {:?}", value));
      t.pragmas.push_back("PRAGMA " + value);
    } else if (key == "_busy_timeout" || key == "_timeout") {
      try {
        // std::stoi reads a leading number and throws on no digits or overflow, so "5000ms" gives
        // 5000 but "ms" fails.
        t.busyTimeoutMs = std::stoi(value);
      } catch (const std::exception&) {
        return core::Fail(fmt::format("sqlite: invalid {} {:?}", key, value));
      }
    } else if (key == "_journal_mode" || key == "_journal" || key == "_foreign_keys" || key == "_fk") {
      std::string name = key.starts_with("_journal") ? "journal_mode" : "foreign_keys";
      if (!safePragma(value)) return core::Fail(fmt::format("sqlite: invalid {} {:?}", key, value));
      t.pragmas.push_back("PRAGMA " + name + " = " + value);
    } else if (!key.starts_with("_")) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
  }
  if (base.starts_with("file:")) {
    t.uri = true;
    t.filename = std::string(base);
  } else if (!kept.empty()) {
    // SQLite's own parameters (mode, cache, immutable, ...) need the URI form.
    t.uri = true;
    t.filename = "file:";
    for (char c : base) {
      // In the URI form "%", "?" and "#" in the path would be read as escapes, a query or a
      // fragment, so they are percent-encoded: "a#b.db" becomes "file:a%23b.db".
      if (c == '%' || c == '?' || c == '#') {
        t.filename += fmt::format("%{:02x}", (unsigned char)c);
      } else {
        t.filename += c;
      }
    }
  } else {
    t.filename = std::string(base);
  }
  if (!kept.empty()) t.filename += "?" + kept;
  return t;
}

class SqliteConn final : public Conn {
 public:
  SqliteConn(sqlite3* db, Counters* counters) : db_(db), counters_(counters) {}
  // Statements are finalized before the handle is closed. sqlite3_close_v2 would otherwise only
  // defer the close until they are gone.
  ~SqliteConn() override {
    sqlite3_finalize(dataVersion_);
    clearCache();
    sqlite3_close_v2(db_);
  }

  core::Result<std::int64_t> Exec(std::string_view sql, Params params) override {
    std::int64_t affected = 0;
    auto r = run(sql, params, nullptr, &affected);
    if (!r) return std::unexpected(std::move(r.error()));
    return affected;
  }

  core::Result<Rows> Query(std::string_view sql, Params params) override {
    auto data = std::make_shared<ResultData>();
    auto r = run(sql, params, data.get(), nullptr);
    if (!r) return std::unexpected(std::move(r.error()));
    return Rows(std::move(data));
  }

  // Autocommit is off only between BEGIN and the matching COMMIT or ROLLBACK.
  bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  core::Result<bool> NoteOutsideCommits() override {
    if (!dataVersion_) {
      // This statement is kept out of cache_, so clearCache never finalizes it; the destructor
      // does.
      auto stmt = prepareOne("PRAGMA data_version", nullptr, true);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      dataVersion_ = *stmt;
    }
    int rc = sqlite3_step(dataVersion_);
    std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(dataVersion_, 0) : 0;
    sqlite3_reset(dataVersion_);
    if (rc != SQLITE_ROW) return core::Fail(lastError());
    // A connection's first look cannot know what came before it.
    if (!seenVersion_ || *seenVersion_ != version) {
      seenVersion_ = version;
      counters_->generation.fetch_add(1, std::memory_order_acq_rel);
    }
    return true;
  }

  // Runs a connection setting such as a PRAGMA.
  core::Result<void> Setup(std::string_view sql) {
    auto r = Exec(sql, {});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }

 private:
  core::Error lastError() const {
    int ext = sqlite3_extended_errcode(db_);
    std::string msg = sqlite3_errmsg(db_);
    // Unique and primary-key violations get the kUniqueViolation code; every other failure is a
    // plain message.
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
      return core::Error::Of(kUniqueViolation, std::move(msg));
    }
    return core::Error(std::move(msg));
  }

  void clearCache() {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    cache_.clear();
  }

  core::Result<sqlite3_stmt*> prepareOne(std::string_view sql, const char** tail, bool keep) {
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag marks long-lived cached statements. `tail` is set just past the first
    // statement, and `stmt` stays null when the text holds no statement.
    int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return core::Fail(lastError());
    }
    counters_->prepared.fetch_add(1, std::memory_order_relaxed);
    return stmt;
  }

  // Runs `sql`: from the cache when it is one data statement, otherwise
  // statement by statement (several only without parameters).
  core::Result<void> run(std::string_view sql, Params params, ResultData* out, std::int64_t* affected) {
    // Only text that proved to be one statement is cached, so a hit needs no further checks.
    if (auto it = cache_.find(sql); it != cache_.end()) {
      return step(it->second, params, out, affected);
    }
    if (Cacheable(sql)) {
      const char* tail = nullptr;
      auto stmt = prepareOne(sql, &tail, true);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (onlySpaceOrComments(tail, sql.data() + sql.size())) {
        // When full, the whole cache is dropped: the 513th distinct statement finalizes all 512
        // first.
        if (cache_.size() >= kMaxCachedStatements) clearCache();
        auto& c = cache_[std::string(sql)];
        c.stmt = *stmt;
        return step(c, params, out, affected);
      }
      // The text held more than one statement. The trial statement is dropped and runScript
      // prepares the text again piece by piece.
      sqlite3_finalize(*stmt);
    }
    return runScript(sql, params, out, affected);
  }

  // Prepares and runs one statement at a time, starting each at the previous statement's tail, and
  // finalizes each once it has run.
  core::Result<void> runScript(std::string_view sql, Params params, ResultData* out, std::int64_t* affected) {
    const char* at = sql.data();
    const char* end = sql.data() + sql.size();
    bool first = true;
    while (at < end) {
      const char* tail = nullptr;
      auto stmt = prepareOne(std::string_view(at, size_t(end - at)), &tail, false);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (*stmt == nullptr) break;  // only white space or comments left
      // Parameters are allowed only when the first statement is also the last, since one set
      // cannot be split across statements.
      if (first && !params.empty() && !onlySpaceOrComments(tail, end)) {
        sqlite3_finalize(*stmt);
        return core::Fail("sql: several statements in one call cannot take parameters");
      }
      if (out) {  // like PostgreSQL, a script answers with its last statement's rows
        out->cells.clear();
        out->arena.clear();
      }
      // A temporary entry with no column names, so step reads them fresh. affected ends with the
      // last statement's count.
      Cached one{*stmt};
      auto r = step(one, params, out, affected);
      sqlite3_finalize(*stmt);
      if (!r) return r;
      first = false;
      at = tail;
    }
    return {};
  }

  core::Result<void> bind(sqlite3_stmt* stmt, Params params) {
    int want = sqlite3_bind_parameter_count(stmt);
    // sqlite3_bind_parameter_count must equal the number of arguments. Indexes are 1-based, so
    // argument 0 binds to index 1.
    if (size_t(want) != params.size()) {
      return core::Fail(fmt::format("sql: expected {} arguments, got {}", want, params.size()));
    }
    for (int i = 1; i <= want; ++i) {
      const Value& v = params[size_t(i - 1)];
      int rc = SQLITE_OK;
      switch (v.type()) {
        case Value::Type::Null:
          rc = sqlite3_bind_null(stmt, i);
          break;
        case Value::Type::Text:
          // SQLITE_STATIC points SQLite at the Value's own bytes. The Reset guard in step clears
          // the bindings before step returns.
          rc = sqlite3_bind_text64(stmt, i, v.text().data(), v.text().size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case Value::Type::Int:
          rc = sqlite3_bind_int64(stmt, i, v.integer());
          break;
        case Value::Type::Real:
          rc = sqlite3_bind_double(stmt, i, v.real());
          break;
        case Value::Type::Bool:
          rc = sqlite3_bind_int(stmt, i, v.boolean() ? 1 : 0);
          break;
        case Value::Type::Time: {
          if (!core::Representable(v.time())) return core::Fail(fmt::format("sql: argument {}: time out of range", i));
          std::string s = core::FormatTimestamp(v.time());
          // Time and JSON text are built in temporaries, so SQLITE_TRANSIENT makes SQLite copy
          // them.
          rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
        case Value::Type::Json: {
          std::string s = boost::json::serialize(v.json());
          rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
        case Value::Type::List:
          // Lists must already be flattened into single values by ExpandLists.
          return core::Fail(fmt::format("sql: argument {}: a list must stand alone after IN", i));
      }
      if (rc != SQLITE_OK) return core::Fail(lastError());
    }
    return {};
  }

  core::Result<void> step(Cached& c, Params params, ResultData* out, std::int64_t* affected) {
    sqlite3_stmt* stmt = c.stmt;
    // The statement goes back clean whatever happens, and a write counts
    // once it is committed: at once outside a transaction, else at its end.
    struct Reset {
      SqliteConn& conn;
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (!sqlite3_stmt_readonly(s)) conn.uncommitted_ = true;
        if (conn.uncommitted_ && sqlite3_get_autocommit(conn.db_)) {
          conn.uncommitted_ = false;
          conn.counters_->generation.fetch_add(1, std::memory_order_acq_rel);
        }
      }
    } reset{*this, stmt};

    if (auto r = bind(stmt, params); !r) return r;
    // The total before the statement tells whether this statement changed anything at all.
    std::int64_t before = sqlite3_total_changes64(db_);
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(stmt);
      if (first && out) {
        // The first step is where a re-prepare happens.
        int reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
        // Names are read again when none are cached or SQLite re-prepared the statement, since a
        // schema change can rename columns.
        if (!c.columns || reprepared != c.reprepared) {
          c.columns = columnNames(stmt);
          c.reprepared = reprepared;
        }
        out->columns = c.columns;
        out->ncols = c.columns->size();
      }
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return core::Fail(lastError());
      if (out) readRow(stmt, *out);
    }
    if (affected) {
      // changes64 keeps its old value across statements that change nothing (DDL).
      *affected = sqlite3_total_changes64(db_) == before ? 0 : sqlite3_changes64(db_);
    }
    return {};
  }

  // Appends one Cell per column, so each row adds ncols cells. NULL becomes a default Cell. Text
  // and blob bytes go through addBytes.
  static void readRow(sqlite3_stmt* stmt, ResultData& out) {
    for (size_t i = 0; i < out.ncols; ++i) {
      int col = int(i);
      switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: {
          Cell c;
          c.kind = CellKind::Int;
          c.i = sqlite3_column_int64(stmt, col);
          out.cells.push_back(c);
          break;
        }
        case SQLITE_FLOAT: {
          Cell c;
          c.kind = CellKind::Real;
          c.d = sqlite3_column_double(stmt, col);
          out.cells.push_back(c);
          break;
        }
        case SQLITE_TEXT: {
          // The pointer is fetched before the byte count, the order SQLite documents for reading
          // text and its length together.
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
          out.addBytes(CellKind::Text, p, size_t(sqlite3_column_bytes(stmt, col)));
          break;
        }
        case SQLITE_BLOB: {
          auto p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
          out.addBytes(CellKind::Blob, p, size_t(sqlite3_column_bytes(stmt, col)));
          break;
        }
        default:
          out.cells.push_back(Cell{});
          break;
      }
    }
  }

  sqlite3* db_;
  Counters* counters_;
  // Set by any write and cleared when autocommit returns, so a transaction bumps the generation
  // only once.
  bool uncommitted_ = false;  // this transaction has written
  sqlite3_stmt* dataVersion_ = nullptr;
  // Empty until NoteOutsideCommits first runs.
  std::optional<std::int64_t> seenVersion_;
  std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> cache_;
};

}  // namespace

bool SqliteInMemory(std::string_view dsn) {
  std::string_view base = dsn.substr(0, dsn.find('?'));
  // "", ":memory:", "file::memory:" and any DSN containing "mode=memory" are in-memory, e.g.
  // "file:x?mode=memory".
  return base.empty() || base == ":memory:" || base == "file::memory:" || dsn.find("mode=memory") != dsn.npos;
}

core::Result<std::unique_ptr<Conn>> OpenSqlite(const SqliteConfig& config, Counters* counters) {
  // SQLITE_OPEN_NOMUTEX selects multi-thread mode, which requires a library built with thread
  // support.
  if (sqlite3_threadsafe() == 0) return core::Fail("sqlite: library built without thread support");
  auto target = parseDsn(config.dsn);
  if (!target) return std::unexpected(std::move(target.error()));

  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (target->uri) flags |= SQLITE_OPEN_URI;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(target->filename.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // raw can be null when SQLite could not allocate the handle; then only the result code can
    // describe the failure.
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return core::Fail(std::move(msg));
  }
  // SQLite quietly opens a file it may not write read-only; every later write
  // would fail. Say so now instead.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    const char* file = sqlite3_db_filename(raw, "main");
    std::string name = file && *file ? file : target->filename;
    sqlite3_close_v2(raw);
    return core::Fail("database " + name +
                      " is read-only: this account cannot write the file or its folder (check their owner and permissions)");
  }
  // The connection owns raw from here, so any setup failure below closes the handle through its
  // destructor.
  auto conn = std::make_unique<SqliteConn>(raw, counters);
  sqlite3_extended_result_codes(raw, 1);
  // A timeout given in the DSN takes precedence over the configured one.
  sqlite3_busy_timeout(raw, target->busyTimeoutMs.value_or(config.busyTimeoutMs));

  std::vector<std::string> setup;
  // WAL is skipped for in-memory databases.
  if (config.wal && !SqliteInMemory(config.dsn)) {
    // A sync per commit costs milliseconds and bounds every write; WAL keeps
    // the file whole without it.
    setup.push_back("PRAGMA journal_mode = WAL");
    setup.push_back("PRAGMA synchronous = NORMAL");
  }
  setup.insert(setup.end(), target->pragmas.begin(), target->pragmas.end());
  for (const auto& s : setup) {
    // The error is prefixed with the failing setup statement.
    if (auto r = conn->Setup(s); !r) return core::Wrapped("sqlite: " + s, std::move(r.error()));
  }
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace database::detail
