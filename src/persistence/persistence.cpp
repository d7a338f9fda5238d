#include "persistence/persistence.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>
#include <vector>

#include "core/time.h"
#include "crypto/password.h"
#include "database/dialector.h"
#include "database/sql.h"
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/id.h"
#include "model/schema.h"
#include "platform/files.h"

namespace persistence {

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
  if (auto r = platform::MakeDirs(dataDir, 0755); !r) {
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

core::Result<database::Db> Open(std::string_view databaseURL, std::string_view dataDir) {
  auto dialector = database::resolveDialector(databaseURL, dataDir);
  if (!dialector) {
    std::fprintf(stderr, "%s\n", dialector.error().Text().c_str());
    std::exit(1);
  }
  auto db = database::Open(dialector->dialect, dialector->dsn);
  if (!db) return core::Wrapped("failed to connect database", std::move(db.error()));
  logging::Info("database connected", {{"driver", database::DialectName(dialector->dialect)}});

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
  return db;
}

namespace {

struct ExistingUser {
  std::string id;
  std::string passwordHash;
  std::string role;
  bool isActive = true;
};

core::Result<ExistingUser> findUser(const database::Handle& db, const std::string& email) {
  auto row = db.QueryOne(
      "SELECT id, password_hash, role, is_active FROM users WHERE email = ? AND deleted_at IS NULL ORDER BY id LIMIT 1",
      email);
  if (!row) return std::unexpected(std::move(row.error()));
  ExistingUser u;
  std::optional<std::string> hash, role;
  std::optional<bool> active;
  if (auto r = row->Scan(u.id, hash, role, active); !r) return std::unexpected(r.error());
  u.passwordHash = hash.value_or("");
  u.role = role.value_or("");
  u.isActive = active.value_or(false);
  return u;
}

}  // namespace

void BootstrapAdmin(const database::Handle& db, const config::Config& cfg) {
  if (cfg.JWTSecret.empty() || cfg.AdminEmail.empty() || cfg.AdminPassword.empty()) return;
  auto hash = crypto::HashPassword(cfg.AdminPassword, crypto::kDefaultBcryptCost);
  if (!hash) {
    logging::Error("bootstrap admin: hash failed", {{"error", hash.error()}});
    return;
  }
  const core::Time now = core::Time::Now();

  auto user = findUser(db, cfg.AdminEmail);
  if (!user) {
    static const std::string insert =
        database::InsertSql("users", {"id", "name", "email", "password_hash", "role", "is_guest", "allow_paid_api",
                                      "is_active", "api_token_hash", "preferences", "created_at", "updated_at"});
    const database::Value values[] = {model::NewID(), "", cfg.AdminEmail,        *hash, "admin", false, false,
                                      true,           "", boost::json::object(), now,   now};
    auto r = db.Exec(insert, values);
    if (!r) {
      logging::Error("bootstrap admin: create failed", {{"error", r.error()}});
      return;
    }
    logging::Info("bootstrap admin created", {{"email", cfg.AdminEmail}});
    return;
  }

  // Repairs only; a password someone already has is theirs to change.
  std::vector<std::pair<const char*, database::Value>> repairs;
  if (user->passwordHash.empty()) repairs.emplace_back("password_hash", *hash);
  if (user->role != "admin") repairs.emplace_back("role", "admin");
  if (!user->isActive) repairs.emplace_back("is_active", true);
  if (repairs.empty()) return;
  repairs.emplace_back("updated_at", now);

  std::string sql = "UPDATE users SET ";
  std::vector<database::Value> params;
  for (size_t i = 0; i < repairs.size(); ++i) {
    sql += fmt::format("{}{} = ?", i ? ", " : "", repairs[i].first);
    params.push_back(repairs[i].second);
  }
  sql += " WHERE id = ?";
  params.emplace_back(user->id);
  (void)db.Exec(sql, params);
  logging::Info("bootstrap admin updated", {{"email", cfg.AdminEmail}});
}

}  // namespace persistence
