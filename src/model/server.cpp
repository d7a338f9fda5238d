/*
 * Maps application settings and the server identity to their tables, and reads the local server
 * id. Each Describe specialisation builds its Entity as a function-local static, so the mapping is
 * built once, on first call, and shared after that. Both key columns of a server identity are
 * marked hidden. LocalServerID asks for the lowest server_id.
 */
#include "model/server.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<AppSetting>& Describe<AppSetting>() {
  static const Entity<AppSetting> e("app_settings", {
      F(&AppSetting::Key, Col("key", kText).PrimaryKey()),
      F(&AppSetting::Value, Col("value", kText).NotNull().Default("''")),
  });
  return e;
}

template <>
const Entity<ServerIdentity>& Describe<ServerIdentity>() {
  static const Entity<ServerIdentity> e("server_identities", {
      F(&ServerIdentity::ServerID, Col("server_id", kUuid).PrimaryKey()),
      F(&ServerIdentity::PublicKey, Col("public_key", kText).NotNull(), kHidden),
      F(&ServerIdentity::SecretKey, Col("secret_key", kText).NotNull(), kHidden),
      F(&ServerIdentity::CreatedAt, Col("created_at", kTime)),
  });
  return e;
}

std::string LocalServerID(const database::Handle& db) {
  constexpr std::string_view kSql = "SELECT server_id FROM server_identities ORDER BY server_id LIMIT 1";
  std::string id;
  auto read = [&](const database::Handle& h) -> core::Result<void> {
    auto row = h.QueryOne(kSql);
    if (!row) return std::unexpected(std::move(row.error()));
    // Reading as an optional string turns a NULL server_id into "" through value_or instead of
    // into a failure.
    auto v = row->Get<std::optional<std::string>>(0);
    if (!v) return std::unexpected(std::move(v.error()));
    id = v->value_or("");
    return {};
  };
  // A failed statement would abort a PostgreSQL transaction; a savepoint
  // keeps the caller's work usable.
  core::Result<void> r = db.IsPostgres() ? db.Transaction([&](database::Tx& tx) { return read(tx); }) : read(db);
  // Any failure gives "", including a query that finds no row.
  if (!r) return "";
  return id;
}

}  // namespace model
