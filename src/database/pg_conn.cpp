// The PostgreSQL driver: one libpq connection with its named prepared
// statements. Parameters go as text with no declared type, so the server
// infers each from its context (write CAST(? AS BIGINT) where it cannot);
// results come as text and are typed by column OID.
#include <libpq-fe.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>

#include "database/driver.h"
#include "database/sql.h"

namespace database::detail {
namespace {

constexpr size_t kMaxCachedStatements = 512;

// Type OIDs from pg_type.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700, kFloat8Oid = 701;

// "cached plan must not change result type": a table changed under a
// prepared statement.
constexpr std::string_view kPlanChanged = "0A000";

// The shared generation (Db::ShareGeneration). Its first value comes from the
// clock, so a table made again never gives back a number read before.
constexpr const char* kMakeGeneration =
    "CREATE TABLE IF NOT EXISTS wk_generation (id smallint PRIMARY KEY CHECK (id = 1), value bigint NOT NULL);"
    "INSERT INTO wk_generation (id, value) VALUES (1, (extract(epoch FROM clock_timestamp()) * 1000000)::bigint) "
    "ON CONFLICT (id) DO NOTHING";
constexpr std::string_view kReadGeneration = "SELECT value FROM wk_generation WHERE id = 1";
// Raised only by a transaction that wrote (one that has a transaction id), in
// the same round trip as its COMMIT, so the row is held for no longer than the
// commit takes.
constexpr const char* kRaiseAndCommit =
    "UPDATE wk_generation SET value = value + 1 WHERE id = 1 AND pg_current_xact_id_if_assigned() IS NOT NULL;"
    "COMMIT";

// Statements that change rows when they run on their own; the others (reads,
// session and transaction control, schema) leave every answer as it was.
bool changesRows(std::string_view keyword) {
  static constexpr std::string_view kWords[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "WITH", "COPY", "TRUNCATE"};
  for (auto w : kWords) {
    if (keyword == w) return true;
  }
  return false;
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Prepared {
  std::string name;
  size_t params = 0;
  bool changesRows = false;
};

using Cache = std::unordered_map<std::string, Prepared, StringHash, std::equal_to<>>;

struct PqClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PqClear>;

std::string trimmed(const char* s) {
  std::string out = s ? s : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string formatReal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Parameters as libpq wants them: text, nullptr for NULL.
struct TextParams {
  std::vector<std::string> storage;
  std::vector<const char*> values;
};

core::Result<void> toText(Params params, TextParams& out) {
  out.storage.resize(params.size());
  out.values.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    std::string& s = out.storage[i];
    switch (v.type()) {
      case Value::Type::Null:
        out.values[i] = nullptr;
        continue;
      case Value::Type::Text:
        if (v.text().find('\0') != std::string::npos) {
          return core::Fail(fmt::format("sql: argument {}: text holds a NUL byte", i + 1));
        }
        out.values[i] = v.text().c_str();
        continue;
      case Value::Type::Int:
        s = std::to_string(v.integer());
        break;
      case Value::Type::Real:
        s = formatReal(v.real());
        break;
      case Value::Type::Bool:
        s = v.boolean() ? "true" : "false";
        break;
      case Value::Type::Time:
        if (!core::Representable(v.time())) return core::Fail(fmt::format("sql: argument {}: time out of range", i + 1));
        s = core::FormatTimestamp(v.time());
        break;
      case Value::Type::Json:
        s = boost::json::serialize(v.json());
        break;
      case Value::Type::List:
        return core::Fail(fmt::format("sql: argument {}: a list must stand alone after IN", i + 1));
    }
    out.values[i] = s.c_str();
  }
  return {};
}

void quietNotices(void*, const char*) {}

class PgConn final : public Conn {
 public:
  PgConn(PGconn* conn, Counters* counters) : conn_(conn), counters_(counters) {}
  ~PgConn() override { PQfinish(conn_); }

  core::Result<std::int64_t> Exec(std::string_view sql, Params params) override {
    auto res = run(sql, params);
    if (!res) return std::unexpected(std::move(res.error()));
    const char* n = PQcmdTuples(res->get());
    std::int64_t affected = 0;
    if (n && *n) std::from_chars(n, n + std::strlen(n), affected);
    return affected;
  }

  core::Result<Rows> Query(std::string_view sql, Params params) override {
    auto res = run(sql, params);
    if (!res) return std::unexpected(std::move(res.error()));
    return Rows(read(res->get()));
  }

  bool InTransaction() const override { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }
  bool InFailedTransaction() const override { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }
  bool Broken() const override { return PQstatus(conn_) == CONNECTION_BAD; }

  core::Result<std::optional<std::uint64_t>> Generation() override {
    if (!shared()) return std::nullopt;
    auto rows = Query(kReadGeneration, {});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return core::Fail("the generation row is missing");
    auto value = (*rows)[0].Get<std::int64_t>(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::uint64_t(*value);
  }

  core::Result<void> ShareGeneration() override {
    auto made = checked(PQexec(conn_, kMakeGeneration));
    // Two servers starting at once may both make the table; the loser's second
    // try finds it made.
    if (!made) made = checked(PQexec(conn_, kMakeGeneration));
    if (!made) return core::Wrapped("failed to make the shared generation", std::move(made.error()));
    counters_->sharedGeneration.store(true, std::memory_order_release);
    return {};
  }

 private:
  // The driver's error: severity, message and SQLSTATE, as the server gave them.
  core::Error errorOf(const PGresult* res) const {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (!primary) return core::Error(trimmed(PQerrorMessage(conn_)));
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
    std::string msg = fmt::format("{}: {} (SQLSTATE {})", severity ? severity : "ERROR", primary, state ? state : "");
    if (state && std::string_view(state) == "23505") return core::Error::Of(kUniqueViolation, std::move(msg));
    return core::Error(std::move(msg));
  }

  static bool ok(const PGresult* res) {
    auto st = PQresultStatus(res);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
  }

  static bool planChanged(const PGresult* res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state && std::string_view(state) == kPlanChanged;
  }

  core::Result<PgResult> checked(PGresult* raw) {
    PgResult res(raw);
    if (!raw || !ok(raw)) return core::Fail(errorOf(raw));
    return res;
  }

  void forgetPrepared() {
    cache_.clear();
    PQclear(PQexec(conn_, "DEALLOCATE ALL"));
  }

  bool shared() const { return counters_->sharedGeneration.load(std::memory_order_acquire); }

  core::Result<PgResult> run(std::string_view sql, Params params) {
    TextParams text;
    if (auto r = toText(params, text); !r) return std::unexpected(std::move(r.error()));
    if (shared()) {
      auto cached = cache_.find(sql);
      if (cached == cache_.end()) {
        std::string keyword = FirstKeyword(sql);
        if ((keyword == "COMMIT" || keyword == "END") && params.empty() && InTransaction()) {
          return checked(PQexec(conn_, kRaiseAndCommit));
        }
        if (!InTransaction() && changesRows(keyword)) return runRaising(sql, params.size(), text);
      } else if (!InTransaction() && cached->second.changesRows) {
        return runRaising(sql, params.size(), text);
      }
    }
    return runOnce(sql, params.size(), text);
  }

  // A change outside a transaction runs in one made for it, which raises the
  // generation as it commits: no reader may see the rows changed under the
  // generation it read before.
  core::Result<PgResult> runRaising(std::string_view sql, size_t given, const TextParams& text) {
    if (auto begun = checked(PQexec(conn_, "BEGIN")); !begun) return begun;
    raising_ = true;
    auto res = runOnce(sql, given, text);
    raising_ = false;
    if (res) {
      auto committed = checked(PQexec(conn_, kRaiseAndCommit));
      if (!committed) res = std::unexpected(std::move(committed.error()));
    }
    if (InTransaction()) PQclear(PQexec(conn_, "ROLLBACK"));
    return res;
  }

  core::Result<PgResult> runOnce(std::string_view sql, size_t given, const TextParams& text) {
    if (auto it = cache_.find(sql); it != cache_.end()) return runPrepared(it, given, text, true);
    if (Cacheable(sql) && !SeveralStatements(sql, Dialect::Postgres)) {
      if (cache_.size() >= kMaxCachedStatements) forgetPrepared();
      auto it = prepare(std::string(sql));
      if (!it) return std::unexpected(std::move(it.error()));
      return runPrepared(*it, given, text, true);
    }

    std::string keyword = FirstKeyword(sql);
    core::Result<PgResult> res;
    if (given == 0) {
      // Without parameters the text may hold several statements.
      res = checked(PQexec(conn_, std::string(sql).c_str()));
    } else {
      Numbered numbered = NumberPlaceholders(sql);
      if (numbered.count != given) return countError(numbered.count, given);
      res = checked(PQexecParams(conn_, numbered.sql.c_str(), int(given), nullptr, text.values.data(), nullptr,
                                 nullptr, 0));
    }
    // A changed schema can change what prepared statements return.
    if (res && (keyword == "ALTER" || keyword == "DROP" || keyword == "CREATE")) forgetPrepared();
    return res;
  }

  // Prepares a data statement under a fresh name and caches it by its text.
  core::Result<Cache::iterator> prepare(std::string sql) {
    Numbered numbered = NumberPlaceholders(sql);
    std::string name = fmt::format("wk{}", ++nextName_);
    auto res = checked(PQprepare(conn_, name.c_str(), numbered.sql.c_str(), 0, nullptr));
    if (!res) return std::unexpected(std::move(res.error()));
    counters_->prepared.fetch_add(1, std::memory_order_relaxed);
    bool changes = changesRows(FirstKeyword(sql));
    return cache_.emplace(std::move(sql), Prepared{std::move(name), numbered.count, changes}).first;
  }

  core::Result<PgResult> runPrepared(Cache::iterator it, size_t given, const TextParams& text, bool mayRetry) {
    if (it->second.params != given) return countError(it->second.params, given);
    PgResult res(PQexecPrepared(conn_, it->second.name.c_str(), int(given), text.values.data(), nullptr, nullptr, 0));
    if (res && ok(res.get())) return res;
    // Outside a transaction a stale plan can simply be made again; so can the
    // first statement of one made for a change (begun again).
    if (mayRetry && res && planChanged(res.get()) && (raising_ || PQtransactionStatus(conn_) == PQTRANS_IDLE)) {
      if (raising_) PQclear(PQexec(conn_, "ROLLBACK"));
      std::string sql = it->first;
      PQclear(PQexec(conn_, ("DEALLOCATE " + it->second.name).c_str()));
      cache_.erase(it);
      if (raising_) {
        if (auto begun = checked(PQexec(conn_, "BEGIN")); !begun) return begun;
      }
      auto again = prepare(std::move(sql));
      if (!again) return std::unexpected(std::move(again.error()));
      return runPrepared(*again, given, text, false);
    }
    return core::Fail(errorOf(res.get()));
  }

  static std::unexpected<core::Error> countError(size_t want, size_t got) {
    return core::Fail(fmt::format("sql: expected {} arguments, got {}", want, got));
  }

  static std::shared_ptr<ResultData> read(const PGresult* res) {
    auto data = std::make_shared<ResultData>();
    int ncols = PQnfields(res);
    int nrows = PQntuples(res);
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<Oid> types;
    for (int c = 0; c < ncols; ++c) {
      names->emplace_back(PQfname(res, c));
      types.push_back(PQftype(res, c));
    }
    data->columns = std::move(names);
    data->ncols = size_t(ncols);
    data->cells.reserve(size_t(ncols) * size_t(nrows));
    for (int r = 0; r < nrows; ++r) {
      for (int c = 0; c < ncols; ++c) {
        if (PQgetisnull(res, r, c)) {
          data->cells.push_back(Cell{});
          continue;
        }
        const char* v = PQgetvalue(res, r, c);
        size_t len = size_t(PQgetlength(res, r, c));
        Cell cell;
        switch (types[size_t(c)]) {
          case kBoolOid:
            cell.kind = CellKind::Bool;
            cell.i = v[0] == 't';
            data->cells.push_back(cell);
            continue;
          case kInt2Oid:
          case kInt4Oid:
          case kInt8Oid:
            cell.kind = CellKind::Int;
            if (std::from_chars(v, v + len, cell.i).ec == std::errc()) {
              data->cells.push_back(cell);
              continue;
            }
            break;
          case kFloat4Oid:
          case kFloat8Oid: {
            std::string_view s(v, len);
            cell.kind = CellKind::Real;
            if (s == "NaN") {
              cell.d = std::nan("");
            } else if (s == "Infinity" || s == "-Infinity") {
              cell.d = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
            } else if (std::from_chars(v, v + len, cell.d).ec != std::errc()) {
              break;
            }
            data->cells.push_back(cell);
            continue;
          }
          default:
            break;
        }
        data->addBytes(CellKind::Text, v, len);
      }
    }
    return data;
  }

  PGconn* conn_;
  Counters* counters_;
  Cache cache_;
  std::uint64_t nextName_ = 0;
  bool raising_ = false;  // inside runRaising's transaction
};

}  // namespace

core::Result<std::unique_ptr<Conn>> OpenPostgres(const std::string& dsn, Counters* counters) {
  PGconn* raw = PQconnectdb(dsn.c_str());
  if (!raw) return core::Fail("postgres: out of memory");
  auto conn = std::make_unique<PgConn>(raw, counters);
  if (PQstatus(raw) != CONNECTION_OK) return core::Fail(trimmed(PQerrorMessage(raw)));
  PQsetNoticeProcessor(raw, quietNotices, nullptr);
  // Times come back in UTC, in the ISO form the time parser reads. The same
  // round trip asks whether the database holds the shared generation.
  auto r = conn->Query(
      "SET TIME ZONE 'UTC'; SET DateStyle = 'ISO, YMD'; SET client_encoding = 'UTF8';"
      "SELECT to_regclass('wk_generation') IS NOT NULL",
      {});
  if (!r) return core::Wrapped("postgres: session settings", std::move(r.error()));
  if (!r->empty() && (*r)[0].Get<bool>(0).value_or(false)) {
    counters->sharedGeneration.store(true, std::memory_order_release);
  }
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace database::detail
