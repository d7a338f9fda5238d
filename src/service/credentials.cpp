/*
 * Resolves a hashed device token, a hashed personal API token or a session's user id to the user
 * row behind it, with one SQL statement each. Every statement binds its key and then true for
 * u.is_active, and it matches only users with no deleted_at. readUser turns the last three
 * selected columns into a CredentialUser, so the device statement's user columns start at index 3.
 */
#include "service/credentials.h"

namespace service {
namespace {

// One statement per credential, each reading the user's id, role and
// paid-API flag last.
constexpr std::string_view kDeviceTokenSql =
    "SELECT d.id, d.kind, d.last_seen_at, u.id, u.role, u.allow_paid_api"
    " FROM device_tokens d JOIN users u ON u.id = d.user_id"
    " WHERE d.token_hash = ? AND d.revoked_at IS NULL AND u.is_active = ? AND u.deleted_at IS NULL";
constexpr std::string_view kAPITokenSql =
    "SELECT u.id, u.role, u.allow_paid_api FROM users u"
    " WHERE u.api_token_hash = ? AND u.is_active = ? AND u.deleted_at IS NULL";
constexpr std::string_view kSessionUserSql =
    "SELECT u.id, u.role, u.allow_paid_api FROM users u WHERE u.id = ? AND u.is_active = ? AND u.deleted_at IS NULL";

// The user columns, starting at `col`.
core::Result<CredentialUser> readUser(const database::Row& row, size_t col) {
  // Each column is read in select order, and the first conversion error is returned unchanged,
  // which ends the read.
  auto id = row.Get<std::string>(col);
  if (!id) return std::unexpected(std::move(id.error()));
  auto role = row.Get<std::string>(col + 1);
  if (!role) return std::unexpected(std::move(role.error()));
  auto paid = row.Get<bool>(col + 2);
  if (!paid) return std::unexpected(std::move(paid.error()));
  return CredentialUser{std::move(*id), std::move(*role), *paid};
}

core::Result<CredentialUser> userOf(const database::Handle& db, std::string_view sql, std::string_view key) {
  // The second bound value fills the u.is_active placeholder, so only active users match.
  auto row = db.QueryOne(sql, key, true);
  if (!row) return std::unexpected(std::move(row.error()));
  return readUser(*row, 0);
}

}  // namespace

core::Result<DeviceCredential> FindDeviceCredential(const database::Handle& db, std::string_view tokenHash) {
  auto row = db.QueryOne(kDeviceTokenSql, tokenHash, true);
  if (!row) return std::unexpected(std::move(row.error()));
  auto id = row->Get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto kind = row->Get<std::string>(1);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // A device never seen has a NULL last_seen_at, which reads as an empty optional rather than an
  // error.
  auto lastSeen = row->Get<std::optional<core::Time>>(2);
  if (!lastSeen) return std::unexpected(std::move(lastSeen.error()));
  auto user = readUser(*row, 3);
  if (!user) return std::unexpected(std::move(user.error()));
  return DeviceCredential{std::move(*id), std::move(*kind), *lastSeen, std::move(*user)};
}

core::Result<CredentialUser> FindAPITokenUser(const database::Handle& db, std::string_view tokenHash) {
  return userOf(db, kAPITokenSql, tokenHash);
}

core::Result<CredentialUser> FindSessionUser(const database::Handle& db, std::string_view userID) {
  return userOf(db, kSessionUserSql, userID);
}

}  // namespace service
