#include "persistence/persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

#include "database/dialector.h"
#include "database/driver.h"
#include "database/sql.h"
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/schema.h"
#include "platform/files.h"

namespace persistence {

namespace {

constexpr mode_t kDataDirMode = 0700;
constexpr mode_t kDataFileMode = 0600;

// SQLite keeps these beside a database file.
constexpr std::string_view kSqliteCompanions[] = {"", "-wal", "-shm", "-journal"};

// The file behind an SQLite data source name, or "" for memory and URIs
// whose file SQLite alone resolves.
std::string sqliteFile(std::string_view dsn) {
  if (database::detail::SqliteInMemory(dsn) || dsn.starts_with("file:")) return "";
  return std::string(dsn.substr(0, dsn.find('?')));
}

void restrict(const std::string& path, mode_t allowed) {
  auto changed = platform::RestrictMode(path, allowed);
  if (!changed) {
    logging::Warn("data folder: could not restrict permissions", {{"path", path}, {"error", changed.error()}});
  } else if (*changed) {
    logging::Info("data folder: permissions restricted",
                  {{"path", path}, {"from", fmt::format("{:04o}", **changed)},
                   {"to", fmt::format("{:04o}", **changed & allowed)}});
  }
}

// A damaged file must stop the start before anything reads or migrates it.
// quick_check reads every page once and writes nothing; it skips only the
// index-content comparison that makes integrity_check slow on large files.
core::Error damaged(std::string_view sqliteText) {
  return core::Error(fmt::format(
      "database integrity check failed: {}\n\nThe database file is damaged. Stop Wanderkin, replace wanderkin.db in "
      "the data folder with your most recent backup (made with \"wanderkin-backend backup <file>\"), then start it "
      "again.",
      sqliteText));
}

// SQLite's words for a file that is not (or no longer) a sound database,
// wherever in opening it they turn up.
bool saysDamaged(std::string_view text) {
  static constexpr std::string_view kDamage[] = {"database disk image is malformed", "file is not a database"};
  for (auto d : kDamage) {
    if (text.find(d) != std::string_view::npos) return true;
  }
  return false;
}

core::Result<void> checkIntegrity(const database::Handle& db) {
  auto row = db.QueryOne("PRAGMA quick_check(1)");
  if (!row) return core::Fail(damaged(row.error().Text()));
  std::string verdict = row->Get<std::string>(0).value_or("");
  if (verdict != "ok") return core::Fail(damaged(verdict));
  return {};
}

}  // namespace

void TightenDataDir(std::string_view databaseURL, std::string_view dataDir) {
  std::string dir = dataDir.empty() ? std::string("./data") : std::string(dataDir);
  restrict(dir, kDataDirMode);
  for (std::string_view base : {std::string_view("wanderkin.log"), std::string_view(".instance.lock")}) {
    for (std::string_view suffix : kSqliteCompanions) {
      restrict(platform::JoinPath(dir, std::string(base) + std::string(suffix)), kDataFileMode);
    }
  }
  auto d = database::resolveDialector(databaseURL, dir);
  if (!d || d->IsPostgres()) return;
  if (std::string file = sqliteFile(d->dsn); !file.empty()) {
    for (std::string_view suffix : kSqliteCompanions) restrict(file + std::string(suffix), kDataFileMode);
  }
}

InstanceLock::InstanceLock(database::Db db, std::unique_ptr<database::Tx> tx)
    : db_(std::move(db)), tx_(std::move(tx)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

core::Result<InstanceLock> AcquireInstanceLock(const std::string& dataDir) {
  const std::string inUse = fmt::format(
      "data directory {:?} is already in use by another Wanderkin process (a desktop window or another server?) "
      "\u2014 close it before starting, or point DATA_DIR at a different data directory",
      dataDir);
  if (auto r = platform::MakeDirs(dataDir, kDataDirMode); !r) {
    return core::Wrapped(fmt::format("failed to create data dir {:?}", dataDir), std::move(r.error()));
  }
  // One connection that never waits: a held lock is reported at once.
  auto db = database::Open(database::Dialect::SQLite, platform::JoinPath(dataDir, ".instance.lock"),
                           {.maxConnections = 1, .busyTimeoutMs = 0, .wal = false});
  if (!db) return core::Wrapped("failed to open instance lock", std::move(db.error()));
  if (!db->Exec("CREATE TABLE IF NOT EXISTS lock (pid INTEGER)")) return core::Fail(inUse);
  auto tx = db->Begin(database::TxMode::Exclusive);
  if (!tx) return core::Fail(inUse);
  if (auto r = (*tx)->Exec("INSERT INTO lock (pid) VALUES (?)", std::int64_t(::getpid())); !r) {
    return core::Wrapped("failed to hold instance lock", std::move(r.error()));
  }
  return InstanceLock(std::move(*db), std::move(*tx));
}

bool NeedsInstanceLock(std::string_view databaseURL, std::string_view dataDir) {
  auto d = database::resolveDialector(databaseURL, dataDir);
  return !d || !d->IsPostgres();
}

void renameTableIfNeeded(const database::Handle& db, std::string_view oldName, std::string_view newName) {
  if (!model::HasTable(db, oldName).value_or(false) || model::HasTable(db, newName).value_or(false)) return;
  auto r =
      db.Exec(fmt::format("ALTER TABLE {} RENAME TO {}", database::QuoteIdent(oldName), database::QuoteIdent(newName)));
  if (!r) {
    logging::Error("table rename migration failed", {{"old", oldName}, {"new", newName}, {"error", r.error()}});
    return;
  }
  logging::Info("table renamed", {{"old", oldName}, {"new", newName}});
}

namespace {

// Indexes for the reads every phone makes, kept outside the migration
// ledger under names of our own: a database stays readable by every version
// that knows its ledger, and each start adds what is missing.
constexpr std::string_view kReadIndexes[] = {
    // Live trips newest first, with what the trip list filters on.
    "CREATE INDEX IF NOT EXISTS wk_trips_live_order ON trips (deleted_at, created_at, group_id, id)",
    "CREATE INDEX IF NOT EXISTS wk_trip_members_user_trip ON trip_members (user_id, trip_id)",
};

core::Result<void> ensureReadIndexes(const database::Handle& db) {
  for (std::string_view sql : kReadIndexes) {
    if (auto r = db.Exec(sql); !r) return core::Wrapped("failed to create index", std::move(r.error()));
  }
  return {};
}

}  // namespace

core::Result<database::Db> Open(std::string_view databaseURL, std::string_view dataDir) {
  auto dialector = database::resolveDialector(databaseURL, dataDir);
  if (!dialector) {
    std::fprintf(stderr, "%s\n", dialector.error().Text().c_str());
    std::exit(1);
  }
  auto db = database::Open(dialector->dialect, dialector->dsn);
  if (!db && !dialector->IsPostgres() && saysDamaged(db.error().Text())) return core::Fail(damaged(db.error().Text()));
  if (!db) return core::Wrapped("failed to connect database", std::move(db.error()));
  logging::Info("database connected", {{"driver", database::DialectName(dialector->dialect)}});
  if (!dialector->IsPostgres()) {
    if (auto r = checkIntegrity(*db); !r) return std::unexpected(std::move(r.error()));
  }

  // Tables of the relay era, under their current names.
  static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
      {"relay_identities", "server_identities"},
      {"relay_devices", "devices"},
      {"relay_pairing_tokens", "pairing_tokens"},
  };
  for (const auto& [from, to] : kRenames) renameTableIfNeeded(*db, from, to);

  if (auto r = migrate::Run(*db, migrate::files::versionsFromFiles()); !r) {
    return core::Wrapped("database migration failed", std::move(r.error()));
  }
  if (auto r = ensureReadIndexes(*db); !r) return std::unexpected(std::move(r.error()));
  // Outside the ledger too: the database layer's own, made where missing.
  if (auto r = db->ShareGeneration(); !r) return std::unexpected(std::move(r.error()));
  return db;
}

}  // namespace persistence

namespace persistence {

core::Result<void> Backup(std::string_view databaseURL, std::string_view dataDir, const std::string& target) {
  auto d = database::resolveDialector(databaseURL, dataDir);
  if (!d) return core::Fail(std::move(d.error()));
  if (d->IsPostgres()) {
    return core::Fail(
        "this installation keeps its data in PostgreSQL: back it up with pg_dump (for example pg_dump "
        "--format=custom --file=wanderkin.dump \"$DATABASE_URL\") and restore it with pg_restore");
  }
  std::string source = sqliteFile(d->dsn);
  if (source.empty()) return core::Fail(fmt::format("cannot back up the SQLite database {:?}", d->dsn));
  if (::access(source.c_str(), F_OK) != 0) return core::Fail(fmt::format("no database at {:?}", source));
  if (target.empty()) return core::Fail("no backup file named");

  // Written beside the target and renamed over it at the end, so a failed
  // run never leaves half a backup under the real name.
  std::string partial = fmt::format("{}.partial-{}", target, ::getpid());
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail(fmt::format("create {:?}: {}", partial, platform::ErrnoText(errno)));
  ::close(fd);
  auto fail = [&](std::string message) {
    ::unlink(partial.c_str());
    return core::Fail(std::move(message));
  };

  // No WAL switch and no migrations: the source is only read.
  auto db = database::Open(database::Dialect::SQLite, d->dsn, {.maxConnections = 1, .busyTimeoutMs = 30000, .wal = false});
  if (!db) return fail(fmt::format("open {:?}: {}", source, db.error().Text()));
  // VACUUM INTO copies one read transaction's view of the database: a
  // consistent state even while the server keeps writing.
  if (auto r = db->Exec("VACUUM INTO ?", partial); !r) return fail(fmt::format("copy {:?}: {}", source, r.error().Text()));
  fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(fmt::format("sync {:?}: {}", partial, platform::ErrnoText(err)));
  }
  ::close(fd);
  ::chmod(partial.c_str(), 0600);
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return fail(fmt::format("rename {:?} to {:?}: {}", partial, target, platform::ErrnoText(errno)));
  }
  return {};
}

}  // namespace persistence
