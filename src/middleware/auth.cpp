#include "middleware/auth.h"

#include "core/time.h"
#include "http/router.h"
#include "mediasign/mediasign.h"
#include "middleware/pipeline.h"
#include "tokens/jwt.h"
#include "tokens/tokens.h"

namespace middleware {
namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr auto kLastSeenInterval = std::chrono::minutes(5);

// One statement per credential, each reading the user's id, role and
// paid-API flag. Deleted or inactive users are never found.
constexpr std::string_view kDeviceTokenSql =
    "SELECT d.id, d.kind, d.last_seen_at, u.id, u.role, u.allow_paid_api"
    " FROM device_tokens d JOIN users u ON u.id = d.user_id"
    " WHERE d.token_hash = ? AND d.revoked_at IS NULL AND u.is_active = ? AND u.deleted_at IS NULL";
constexpr std::string_view kAPITokenSql =
    "SELECT u.id, u.role, u.allow_paid_api FROM users u"
    " WHERE u.api_token_hash = ? AND u.is_active = ? AND u.deleted_at IS NULL";
constexpr std::string_view kSessionUserSql =
    "SELECT u.id, u.role, u.allow_paid_api FROM users u WHERE u.id = ? AND u.is_active = ? AND u.deleted_at IS NULL";

core::Result<void> refuse(http::Context& c, std::string_view message) {
  return WriteError(c, 401, message, "UNAUTHORIZED");
}

// Reads the user columns (starting at `col`) into the request.
bool storeUser(http::Context& c, const database::Row& row, size_t col) {
  auto id = row.Get<std::string>(col);
  auto role = row.Get<std::string>(col + 1);
  auto paid = row.Get<bool>(col + 2);
  if (!id || !role || !paid) return false;
  c.SetLocal<std::string>(kUserIDKey, std::move(*id));
  c.SetLocal<std::string>(kUserRoleKey, std::move(*role));
  c.SetLocal<bool>(kAllowPaidAPIKey, *paid);
  return true;
}

core::Time toTime(std::chrono::system_clock::time_point t) {
  return core::Time{std::chrono::floor<std::chrono::microseconds>(t), 0};
}

class Authenticator {
 public:
  Authenticator(std::shared_ptr<const config::Config> cfg, database::Db db, Clock now)
      : cfg_(std::move(cfg)), db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> operator()(http::Context& c) const {
    if (std::string st = c.Query("st"); !st.empty() && mediasign::Verify(cfg_->MediaURLSecret, c.Path(), st, now_())) {
      return c.Next();
    }
    std::string_view header = c.Header("Authorization");
    if (header.starts_with(kBearer)) {
      std::string_view token = header.substr(kBearer.size());
      return token.starts_with(tokens::kDeviceTokenPrefix) ? deviceToken(c, token) : apiToken(c, token);
    }
    return sessionCookie(c);
  }

 private:
  core::Result<void> deviceToken(http::Context& c, std::string_view token) const {
    auto row = db_.QueryOne(kDeviceTokenSql, tokens::HashToken(token), true);
    if (!row) return refuse(c, "invalid device token");
    auto id = row->Get<std::string>(0);
    auto kind = row->Get<std::string>(1);
    auto lastSeen = row->Get<std::optional<core::Time>>(2);
    if (!id || !kind || !lastSeen || !storeUser(c, *row, 3)) return refuse(c, "invalid device token");

    auto now = now_();
    if (!*lastSeen || now - std::chrono::system_clock::time_point((*lastSeen)->instant) > kLastSeenInterval) {
      // Only a convenience for the device list: a failure must not cost the request.
      (void)db_.Exec("UPDATE device_tokens SET last_seen_at = ? WHERE id = ?", toTime(now), *id);
    }
    c.SetLocal<std::string>(kDeviceKindKey, std::move(*kind));
    c.SetLocal<std::string>(kDeviceTokenIDKey, std::move(*id));
    return c.Next();
  }

  core::Result<void> apiToken(http::Context& c, std::string_view token) const {
    if (!token.starts_with(tokens::kAPITokenPrefix)) return refuse(c, "invalid API token");
    auto row = db_.QueryOne(kAPITokenSql, tokens::HashToken(token), true);
    if (!row || !storeUser(c, *row, 0)) return refuse(c, "invalid API token");
    return c.Next();
  }

  core::Result<void> sessionCookie(http::Context& c) const {
    auto cookie = c.Cookie(kSessionCookie);
    if (!cookie || cookie->empty()) return refuse(c, "not logged in");
    // An empty secret would make every token forgeable.
    if (cfg_->JWTSecret.empty()) return refuse(c, "invalid session");
    auto subject = tokens::VerifySessionToken(*cookie, cfg_->JWTSecret, now_());
    if (!subject) return refuse(c, "invalid session");
    auto row = db_.QueryOne(kSessionUserSql, *subject, true);
    if (!row || !storeUser(c, *row, 0)) return refuse(c, "invalid session");
    return c.Next();
  }

  std::shared_ptr<const config::Config> cfg_;
  database::Db db_;
  Clock now_;
};

std::string localString(const http::Context& c, std::string_view key) {
  const auto* v = c.Local<std::string>(key);
  return v ? *v : std::string();
}

}  // namespace

http::Handler Auth(std::shared_ptr<const config::Config> cfg, database::Db db, Clock now) {
  // Decided on the headers alone: a caller it refuses never gets to send a body.
  return http::Gate(Authenticator(std::move(cfg), std::move(db), std::move(now)));
}

std::string UserID(const http::Context& c) { return localString(c, kUserIDKey); }
std::string UserRole(const http::Context& c) { return localString(c, kUserRoleKey); }
std::string DeviceKind(const http::Context& c) { return localString(c, kDeviceKindKey); }
std::string DeviceTokenID(const http::Context& c) { return localString(c, kDeviceTokenIDKey); }
bool AllowPaidAPI(const http::Context& c) {
  const auto* v = c.Local<bool>(kAllowPaidAPIKey);
  return v && *v;
}

}  // namespace middleware
