// Opening the one database of the process: the instance lock on the data
// folder, the connection with its legacy renames and migrations. (The
// administrator named in the environment is made by service::BootstrapAdmin.)
//
// Start-up order:
//   std::optional<persistence::InstanceLock> lock;
//   if (persistence::NeedsInstanceLock(cfg.DatabaseURL, cfg.DataDir)) lock = AcquireInstanceLock(cfg.DataDir) ...
//   auto db = persistence::Open(cfg.DatabaseURL, cfg.DataDir);
//   service::BootstrapAdmin(*db, cfg);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"

namespace persistence {

// Holds ".instance.lock" in the data folder: one connection inside an
// exclusive transaction that is never committed. Keep it for the life of
// the process; the lock ends with the process (or this object), and SQLite
// rolls the transaction back, so a crash leaves no stale lock.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

 private:
  friend core::Result<InstanceLock> AcquireInstanceLock(const std::string& dataDir);
  InstanceLock(database::Db db, std::unique_ptr<database::Tx> tx);

  database::Db db_;
  std::unique_ptr<database::Tx> tx_;
};

// Takes the data folder for this process. Fails at once, without waiting,
// when another process holds it, with the "already in use" message meant
// for the fatal dialog.
core::Result<InstanceLock> AcquireInstanceLock(const std::string& dataDir);

// Whether the database that `databaseURL` resolves to is SQLite, and so
// needs the instance lock. It goes by the resolved engine, not by the text:
// "postgresql-ish" strings that are opened as SQLite files are locked too.
// Makes the SQLite folder, as Open would; when that fails the answer is true
// and Open reports the failure.
bool NeedsInstanceLock(std::string_view databaseURL, std::string_view dataDir);

// Opens the database (SQLite "wanderkin.db" in `dataDir` unless
// `databaseURL` names another), renames three legacy tables and runs the
// registered migrations. When the SQLite folder cannot be made, writes why
// to standard error and ends the process with status 1.
core::Result<database::Db> Open(std::string_view databaseURL, std::string_view dataDir);

// Renames table `oldName` to `newName` when only the old one exists. Logs
// the outcome; a failure does not stop start-up.
void renameTableIfNeeded(const database::Handle& db, std::string_view oldName, std::string_view newName);

// The data folder holds the session and media secrets and the token hashes:
// makes an existing installation's folder owner-only (0700) and its
// database, lock and log files owner-read/write (0600), logging each change,
// and a warning for each that cannot be made. Nothing else is touched.
void TightenDataDir(std::string_view databaseURL, std::string_view dataDir);

// Writes a consistent copy of the SQLite database to `target` (mode 0600)
// while other processes may be using it, through SQLite's online backup.
// PostgreSQL is refused with a pointer to pg_dump.
core::Result<void> Backup(std::string_view databaseURL, std::string_view dataDir, const std::string& target);

}  // namespace persistence
