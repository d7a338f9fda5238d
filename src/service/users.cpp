/*
 * Account operations, mostly thin wrappers over model helpers or single statements on the caller's
 * handle. BootstrapAdmin is the exception. It hashes the configured password, then looks the
 * address up with findUser. When the lookup fails it inserts a full admin row; otherwise it builds
 * an UPDATE over only the columns that need repair. BootstrapAdmin reports problems only by
 * logging and returns nothing.
 */
#include "service/users.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/time.h"
#include "crypto/password.h"
#include "database/sql.h"
#include "logging/logger.h"
#include "model/id.h"

namespace service {

core::Result<void> CreateUser(const database::Handle& db, model::User& user) { return model::Create(db, user); }

core::Result<FoundUser> FindOrCreateUserByEmail(const database::Handle& db, std::string_view email) {
  FoundUser out;
  auto found = model::First<model::User>(db, "email = ?", {database::Value(email)});
  if (found) {
    out.user = std::move(*found);
    return out;
  }
  // Only "no row" leads to creating a user; any other lookup error is returned wrapped.
  if (!found.error().Is(database::kNoRows)) return core::Wrapped("find user by email", std::move(found.error()));
  out.user.Email = std::string(email);
  if (auto r = CreateUser(db, out.user); !r) {
    // The insert's own error is kept as the cause of the 409.
    return core::HttpFail(409, "failed to create member user", std::move(r.error()));
  }
  // `created` tells callers whether the account was just made or already existed.
  out.created = true;
  return out;
}

core::Result<model::User> FindActiveUser(const database::Handle& db, std::string_view userID) {
  return model::First<model::User>(db, "id = ? AND is_active = ?", {database::Value(userID), database::Value(true)});
}

core::Result<std::int64_t> UpdateUser(const database::Handle& db, model::User& user,
                                      const model::Assignments& columns) {
  return model::UpdateColumns(db, user, columns);
}

core::Result<std::int64_t> DeleteUserForGood(const database::Handle& db, std::string_view userID) {
  return db.Exec("DELETE FROM users WHERE id = ?", userID);
}

namespace {

// The few columns BootstrapAdmin decides from. Nullable ones are flattened to plain values by
// findUser.
struct ExistingUser {
  std::string id;
  std::string passwordHash;
  std::string role;
  bool isActive = true;
};

core::Result<ExistingUser> findUser(const database::Handle& db, const std::string& email) {
  // `ORDER BY id LIMIT 1` picks a fixed row if several live rows share the address.
  auto row = db.QueryOne(
      "SELECT id, password_hash, role, is_active FROM users WHERE email = ? AND deleted_at IS NULL ORDER BY id LIMIT 1",
      email);
  if (!row) return std::unexpected(std::move(row.error()));
  ExistingUser u;
  std::optional<std::string> hash, role;
  std::optional<bool> active;
  // NULL columns land in optionals. A NULL hash becomes empty and counts as no password; a NULL
  // is_active becomes false and is later repaired to active.
  if (auto r = row->Scan(u.id, hash, role, active); !r) return std::unexpected(r.error());
  u.passwordHash = hash.value_or("");
  u.role = role.value_or("");
  u.isActive = active.value_or(false);
  return u;
}

}  // namespace

void BootstrapAdmin(const database::Handle& db, const config::Config& cfg) {
  // Any one of the three settings empty turns the whole bootstrap off.
  if (cfg.JWTSecret.empty() || cfg.AdminEmail.empty() || cfg.AdminPassword.empty()) return;
  // The hash is computed before the lookup, so it is ready for both the insert and the repair
  // paths.
  auto hash = crypto::HashPassword(cfg.AdminPassword, crypto::kDefaultBcryptCost);
  if (!hash) {
    logging::Error("bootstrap admin: hash failed", {{"error", hash.error()}});
    return;
  }
  const core::Time now = core::Time::Now();

  auto user = findUser(db, cfg.AdminEmail);
  // Any findUser failure, not only a missing row, takes the insert path.
  if (!user) {
    // The column list is formatted once, on the first insert, and reused afterwards.
    static const std::string insert =
        database::InsertSql("users", {"id", "name", "email", "password_hash", "role", "is_guest", "allow_paid_api",
                                      "is_active", "api_token_hash", "preferences", "created_at", "updated_at"});
    // Values follow the column order above: new id, empty name, the address, hash, role admin, not
    // a guest, no paid API, active, empty token hash, empty preferences, and `now` for both times.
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
  // Only an empty hash is filled in; an existing password is left as it is.
  if (user->passwordHash.empty()) repairs.emplace_back("password_hash", *hash);
  if (user->role != "admin") repairs.emplace_back("role", "admin");
  if (!user->isActive) repairs.emplace_back("is_active", true);
  // When nothing needs repair, nothing is written and nothing is logged.
  if (repairs.empty()) return;
  repairs.emplace_back("updated_at", now);

  std::string sql = "UPDATE users SET ";
  std::vector<database::Value> params;
  for (size_t i = 0; i < repairs.size(); ++i) {
    // Column names come only from the literals above. The first gets no comma, so role plus
    // updated_at yields "UPDATE users SET role = ?, updated_at = ? WHERE id = ?".
    sql += fmt::format("{}{} = ?", i ? ", " : "", repairs[i].first);
    params.push_back(repairs[i].second);
  }
  sql += " WHERE id = ?";
  // The id is appended last so that it binds to the WHERE placeholder.
  params.emplace_back(user->id);
  (void)db.Exec(sql, params);
  logging::Info("bootstrap admin updated", {{"email", cfg.AdminEmail}});
}

}  // namespace service
