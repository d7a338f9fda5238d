#include "pairing/pairing.h"

#include <optional>

#include "config/settings_store.h"
#include "core/text.h"
#include "model/model.h"
#include "crypto/primitives.h"
#include "service/users.h"

namespace pairing {
namespace {

constexpr std::string_view kIdempotencySecretKey = "pairing_idempotency_secret";

std::string placeholderEmail(std::string_view localPrefix, std::string_view domain) {
  return std::string(localPrefix) + model::NewID() + "@" + std::string(domain);
}

core::Result<model::User> createMember(const database::Handle& db, std::string name, std::string email,
                                       model::OptString identityHash) {
  model::User user;
  user.Name = std::move(name);
  user.Email = std::move(email);
  user.Role = "member";
  user.IsGuest = false;
  user.IsActive = true;
  user.IdentityHash = std::move(identityHash);
  if (auto r = service::CreateUser(db, user); !r) return std::unexpected(std::move(r.error()));
  return user;
}

std::string firstNonBlank(std::initializer_list<std::string_view> candidates, std::string_view fallback) {
  for (auto c : candidates) {
    if (auto t = core::TrimSpace(c); !t.empty()) return std::string(t);
  }
  return std::string(fallback);
}

// The id of the hash's holder when that is a pending member: active, a plain
// member with a pending placeholder address, and never paired a device.
std::optional<std::string> pendingHolder(const database::Rows& rows) {
  if (rows.size() != 1) return std::nullopt;
  const auto& row = rows[0];
  auto id = row.Get<std::string>(0);
  auto email = row.Get<std::string>(1);
  auto role = row.Get<std::string>(2);
  auto active = row.Get<bool>(3);
  auto live = row.Get<std::int64_t>(4);
  auto devices = row.Get<std::int64_t>(5);
  if (!id || !email || !role || !active || !live || !devices) return std::nullopt;
  bool pending = *active && *live && *role == "member" && *devices == 0 &&
                 email->ends_with("@" + std::string(model::kPendingMemberEmailDomain));
  if (!pending) return std::nullopt;
  return *id;
}

}  // namespace

core::Result<std::string> GetOrCreateIdempotencySecret(const database::Handle& db) {
  if (auto stored = config::ResolveSetting(&db, kIdempotencySecretKey, ""); !stored.empty()) return stored;
  auto raw = crypto::RandomBytes(32);
  if (!raw) return core::Wrapped("pairing: make idempotency secret", std::move(raw.error()));
  std::string made = crypto::HexLower(*raw);
  // Only an empty or missing value is replaced, so concurrent first callers
  // all end with the first value stored (an overwriting upsert would let a
  // caller return a secret that a later save replaced, and a retried
  // pairing would then get a different token).
  (void)config::SaveSettingIfUnset(db, kIdempotencySecretKey, made);
  if (auto stored = config::ResolveSetting(&db, kIdempotencySecretKey, ""); !stored.empty()) return stored;
  return made;
}

std::string DeriveDeviceToken(std::string_view secret, std::string_view idempotencyKey, std::string_view tokenHash) {
  std::string message(idempotencyKey);
  message += tokenHash;
  return std::string(tokens::kDeviceTokenPrefix) + crypto::HmacSha256Hex(secret, message);
}

std::string HashPairingToken(std::string_view code) { return crypto::Sha256Hex(code); }

core::Result<model::User> GetOrCreatePendingMember(const database::Handle& db, std::string_view name,
                                                   std::string_view identityHash) {
  std::string display = firstNonBlank({name}, "Member");
  model::OptString hash;
  if (!identityHash.empty()) {
    // Deleted users count too: they still hold the hash in the unique index.
    auto holder = db.Query(
        "SELECT u.id, u.email, u.role, u.is_active, CASE WHEN u.deleted_at IS NULL THEN 1 ELSE 0 END,"
        " (SELECT COUNT(*) FROM device_tokens d WHERE d.user_id = u.id)"
        " FROM users u WHERE u.identity_hash = ?",
        identityHash);
    if (!holder) return std::unexpected(std::move(holder.error()));
    if (holder->empty()) {
      hash = std::string(identityHash);
    } else if (auto id = pendingHolder(*holder)) {
      auto found = model::FindByID<model::User>(db, *id);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!name.empty() && name != found->Name) {
        // Keeping the old name is harmless; the savepoint keeps a failure from
        // spoiling the caller's transaction.
        (void)db.Transaction([&](database::Tx& tx) -> core::Result<void> {
          auto n = service::UpdateUser(tx, *found, {{"name", display}});
          if (!n) return std::unexpected(std::move(n.error()));
          return {};
        });
      }
      return found;
    }
    // Held by someone who is no pending member: a new member, without the
    // hash, so knowing a hash never reaches another account.
  }
  return createMember(db, std::move(display), placeholderEmail("member-", model::kPendingMemberEmailDomain),
                      std::move(hash));
}

core::Result<model::User> CreateMemberFromShareToken(const database::Handle& db, const model::PairingToken& token,
                                                     std::string_view deviceName) {
  return createMember(db, firstNonBlank({token.InviteeName, deviceName}, "Invitee"),
                      placeholderEmail("shared-", model::kShareLinkEmailDomain), std::nullopt);
}

core::Result<void> InvalidateUnusedTokens(const database::Handle& db, std::string_view userID) {
  auto n = db.Exec("UPDATE pairing_tokens SET used_at = ? WHERE user_id = ? AND used_at IS NULL", core::Time::Now(),
                   userID);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

core::Result<void> RevokeActiveDevices(const database::Handle& db, std::string_view userID) {
  auto n = db.Exec("UPDATE device_tokens SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL",
                   core::Time::Now(), userID);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

}  // namespace pairing

namespace pairing {

core::Result<std::unordered_map<std::string, DeviceStatus>> DeviceStatusesByUser(const database::Handle& db,
                                                                                 const std::vector<std::string>& userIDs) {
  std::unordered_map<std::string, DeviceStatus> out;
  if (userIDs.empty()) return out;
  database::List ids;
  for (const auto& id : userIDs) ids.items.emplace_back(id);
  auto rows = db.Query(
      "SELECT user_id, COUNT(*) AS total, SUM(CASE WHEN revoked_at IS NULL THEN 1 ELSE 0 END) AS active"
      " FROM device_tokens WHERE user_id IN ? GROUP BY user_id",
      database::Value(std::move(ids)));
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    auto id = row.Get<std::string>(0);
    auto total = row.Get<std::int64_t>(1);
    auto active = row.Get<std::int64_t>(2);
    if (!id || !total || !active) return core::Fail("pairing: unreadable device status row");
    out[*id] = DeviceStatus{*active > 0, *total};
  }
  return out;
}

}  // namespace pairing
