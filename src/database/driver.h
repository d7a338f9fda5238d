// Inside the database module: one driver connection and the result storage
// that Rows reads. Not for other modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"

namespace database::detail {

enum class CellKind : std::uint8_t { Null, Int, Real, Text, Blob, Bool };

struct Cell {
  CellKind kind = CellKind::Null;
  std::int64_t i = 0;  // Int, Bool
  double d = 0;        // Real
  size_t off = 0, len = 0;  // Text, Blob: a slice of the arena
};

// A whole result: rows × columns cells, their bytes in one arena.
struct ResultData {
  std::shared_ptr<const std::vector<std::string>> columns;
  size_t ncols = 0;
  std::vector<Cell> cells;
  std::string arena;

  std::string_view bytes(const Cell& c) const { return std::string_view(arena).substr(c.off, c.len); }
  void addBytes(CellKind kind, const char* p, size_t n) {
    Cell c;
    c.kind = kind;
    c.off = arena.size();
    c.len = n;
    arena.append(p, n);
    cells.push_back(c);
  }
};

// Counters shared by a pool's connections.
struct Counters {
  std::atomic<std::uint64_t> prepared{0};
  // Raised after each commit that may have changed data (see Db::Generation).
  std::atomic<std::uint64_t> generation{0};
  // PostgreSQL: the database holds the shared generation (Db::ShareGeneration),
  // so this pool's commits raise it and its reads can be remembered.
  std::atomic<bool> sharedGeneration{false};
};

// Statements whose plans are worth keeping: the data statements. Schema and
// transaction statements run once and are not cached.
bool Cacheable(std::string_view sql);
// Whether a statement begins with INSERT, UPDATE, DELETE or REPLACE.
bool WritesData(std::string_view sql);

class Conn {
 public:
  virtual ~Conn() = default;
  virtual core::Result<std::int64_t> Exec(std::string_view sql, Params params) = 0;
  virtual core::Result<Rows> Query(std::string_view sql, Params params) = 0;
  virtual bool InTransaction() const = 0;
  // Inside a transaction that a failed statement has spoiled (PostgreSQL).
  virtual bool InFailedTransaction() const { return false; }
  // The connection can no longer be used (lost server); the pool drops it.
  virtual bool Broken() const { return false; }
  // The generation as this connection sees it now (see Db::Generation);
  // nullopt when the engine cannot tell.
  virtual core::Result<std::optional<std::uint64_t>> Generation() { return std::nullopt; }
  // Makes the generation that every pool on the database shares, where the
  // engine needs one made (see Db::ShareGeneration).
  virtual core::Result<void> ShareGeneration() { return {}; }
};

struct SqliteConfig {
  std::string dsn;
  int busyTimeoutMs = 5000;
  bool wal = true;
};
// Whether a SQLite data source names an in-memory database (each connection
// would see its own, so the pool keeps one).
bool SqliteInMemory(std::string_view dsn);
core::Result<std::unique_ptr<Conn>> OpenSqlite(const SqliteConfig& config, Counters* counters);
core::Result<std::unique_ptr<Conn>> OpenPostgres(const std::string& dsn, Counters* counters);

// Reads a C-string column name list once per prepared statement.
using ColumnNames = std::shared_ptr<const std::vector<std::string>>;

}  // namespace database::detail
