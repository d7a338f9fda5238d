#include "config/settings_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "database/sql.h"

namespace config {
namespace {

constexpr std::string_view kSessionSecretKey = "session_secret";

std::string hexOf(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string ResolveSetting(const database::Handle* db, std::string_view key, std::string_view fallback) {
  if (!fallback.empty()) return std::string(fallback);
  if (!db) return {};
  auto row = db->QueryOne("SELECT \"value\" FROM app_settings WHERE \"key\" = ? LIMIT 1", key);
  if (!row) return {};
  return row->Get<std::optional<std::string>>(0).value_or(std::nullopt).value_or("");
}

core::Result<void> SaveSetting(const database::Handle& db, std::string_view key, std::string_view value) {
  static const std::string sql =
      database::InsertSql("app_settings", {"key", "value"}, 1, database::OnConflict::Update({"key"}, {"value"}));
  auto r = db.Exec(sql, key, value);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::string GetOrCreateSessionSecret(const database::Handle& db, std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  if (std::string stored = ResolveSetting(&db, kSessionSecretKey, ""); !stored.empty()) return stored;

  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), int(random.size())) != 1) return {};
  std::string secret = hexOf(random.data(), random.size());
  OPENSSL_cleanse(random.data(), random.size());
  if (!SaveSetting(db, kSessionSecretKey, secret)) return {};
  // Read back what is stored, so every reader agrees on one secret.
  return ResolveSetting(&db, kSessionSecretKey, "");
}

}  // namespace config
