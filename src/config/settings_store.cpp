/*
 * Reads and writes the app_settings key/value table and builds the session signing secret on top
 * of it. ResolveSetting prefers a caller-given value and treats a missing row, NULL or read error
 * as "". SaveSetting is an upsert, SaveSettingIfUnset and ReplaceSetting write only under a
 * condition checked inside the statement, and GetOrCreateSessionSecret combines a read, a save and
 * a second read.
 */
#include "config/settings_store.h"

#include <openssl/crypto.h>

#include "crypto/primitives.h"
#include "database/sql.h"

namespace config {
namespace {

constexpr std::string_view kSessionSecretKey = "session_secret";

}  // namespace

std::string ResolveSetting(const database::Handle* db, std::string_view key, std::string_view fallback) {
  // A non-empty fallback returns without querying, so a null db is fine in that case.
  if (!fallback.empty()) return std::string(fallback);
  if (!db) return {};
  auto row = db->QueryOne("SELECT \"value\" FROM app_settings WHERE \"key\" = ? LIMIT 1", key);
  if (!row) return {};
  // The first value_or turns a failed column read into nullopt, the second turns that or a NULL
  // into "".
  return row->Get<std::optional<std::string>>(0).value_or(std::nullopt).value_or("");
}

core::Result<void> SaveSetting(const database::Handle& db, std::string_view key, std::string_view value) {
  // Built once per process and reused; upserts on key, replacing value.
  static const std::string sql =
      database::InsertSql("app_settings", {"key", "value"}, 1, database::OnConflict::Update({"key"}, {"value"}));
  auto r = db.Exec(sql, key, value);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

core::Result<void> SaveSettingIfUnset(const database::Handle& db, std::string_view key, std::string_view value) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // Inserts the row, or overwrites an existing one only while its stored value is "", so a
    // non-empty value stays.
    auto n = tx.Exec(
        "INSERT INTO app_settings (key, value) VALUES (?, ?)"
        " ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE app_settings.value = ''",
        key, value);
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  });
}

core::Result<bool> ReplaceSetting(const database::Handle& db, std::string_view key, std::string_view expected,
                                  std::string_view value) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<bool> {
    // With expected empty this is the same fill-if-empty upsert; otherwise the WHERE value =
    // expected makes the write conditional, so of two callers moving "a" to something else, the
    // second changes 0 rows.
    auto n = expected.empty()
                 ? tx.Exec("INSERT INTO app_settings (key, value) VALUES (?, ?)"
                           " ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE app_settings.value = ''",
                           key, value)
                 : tx.Exec("UPDATE app_settings SET value = ? WHERE key = ? AND value = ?", value, key, expected);
    if (!n) return std::unexpected(std::move(n.error()));
    // True only when exactly one row changed.
    return *n == 1;
  });
}

std::string GetOrCreateSessionSecret(const database::Handle& db, std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  if (std::string stored = ResolveSetting(&db, kSessionSecretKey, ""); !stored.empty()) return stored;

  auto random = crypto::RandomBytes(32);
  if (!random) return {};
  std::string secret = crypto::HexLower(*random);
  // Wipes the raw random bytes once their hex form exists.
  OPENSSL_cleanse(random->data(), random->size());
  if (!SaveSetting(db, kSessionSecretKey, secret)) return {};
  // Read back what is stored, so every reader agrees on one secret.
  return ResolveSetting(&db, kSessionSecretKey, "");
}

}  // namespace config
