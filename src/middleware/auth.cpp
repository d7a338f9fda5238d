#include "middleware/auth.h"

#include "core/time.h"
#include "http/router.h"
#include "mediasign/mediasign.h"
#include "middleware/pipeline.h"
#include "pairing/store.h"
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

constexpr std::string_view kCallerKey = "caller";

std::unexpected<core::Error> refuse(std::string_view message) {
  return core::Refuse({401, message, "UNAUTHORIZED"});
}

// Reads the user columns (starting at `col`) into the caller.
bool readUser(Caller& who, const database::Row& row, size_t col) {
  auto id = row.Get<std::string>(col);
  auto role = row.Get<std::string>(col + 1);
  auto paid = row.Get<bool>(col + 2);
  if (!id || !role || !paid) return false;
  who.userID = std::move(*id);
  who.role = std::move(*role);
  who.allowPaidAPI = *paid;
  return true;
}

core::Time toTime(std::chrono::system_clock::time_point t) {
  return core::Time{std::chrono::floor<std::chrono::microseconds>(t), 0};
}

class Authenticator {
 public:
  Authenticator(const config::Config& cfg, database::Db db, core::Clock now)
      : cfg_(cfg), db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> operator()(http::Context& c) const {
    if (std::string st = c.Query("st"); !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, c.Path(), st, now_())) {
      SetCaller(c, Caller{.tokenKind = TokenKind::SignedLink});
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
    if (!row) return refuse("invalid device token");
    auto id = row->Get<std::string>(0);
    auto kind = row->Get<std::string>(1);
    auto lastSeen = row->Get<std::optional<core::Time>>(2);
    Caller who{.tokenKind = TokenKind::Device};
    if (!id || !kind || !lastSeen || !readUser(who, *row, 3)) return refuse("invalid device token");

    auto now = now_();
    if (!*lastSeen || now - std::chrono::system_clock::time_point((*lastSeen)->instant) > kLastSeenInterval) {
      // Only a convenience for the device list: a failure must not cost the request.
      (void)pairing::MarkDeviceSeen(db_, *id, toTime(now));
    }
    who.deviceKind = std::move(*kind);
    who.deviceTokenID = std::move(*id);
    SetCaller(c, std::move(who));
    return c.Next();
  }

  core::Result<void> apiToken(http::Context& c, std::string_view token) const {
    if (!token.starts_with(tokens::kAPITokenPrefix)) return refuse("invalid API token");
    auto row = db_.QueryOne(kAPITokenSql, tokens::HashToken(token), true);
    Caller who{.tokenKind = TokenKind::APIToken};
    if (!row || !readUser(who, *row, 0)) return refuse("invalid API token");
    SetCaller(c, std::move(who));
    return c.Next();
  }

  core::Result<void> sessionCookie(http::Context& c) const {
    auto cookie = c.Cookie(kSessionCookie);
    if (!cookie || cookie->empty()) return refuse("not logged in");
    // An empty secret would make every token forgeable.
    if (cfg_.JWTSecret.empty()) return refuse("invalid session");
    auto subject = tokens::VerifySessionToken(*cookie, cfg_.JWTSecret, now_());
    if (!subject) return refuse("invalid session");
    auto row = db_.QueryOne(kSessionUserSql, *subject, true);
    Caller who{.tokenKind = TokenKind::Session};
    if (!row || !readUser(who, *row, 0)) return refuse("invalid session");
    SetCaller(c, std::move(who));
    return c.Next();
  }

  const config::Config& cfg_;
  database::Db db_;
  core::Clock now_;
};

}  // namespace

http::Handler Auth(const config::Config& cfg, database::Db db, core::Clock now) {
  // Decided on the headers alone: a caller it refuses never gets to send a body.
  return http::Gate(Authenticator(cfg, std::move(db), std::move(now)));
}

const Caller& CallerOf(const http::Context& c) {
  static const Caller kNobody;
  const auto* who = c.Local<Caller>(kCallerKey);
  return who ? *who : kNobody;
}
void SetCaller(http::Context& c, Caller caller) { c.SetLocal<Caller>(kCallerKey, std::move(caller)); }

std::string UserID(const http::Context& c) { return CallerOf(c).userID; }
std::string UserRole(const http::Context& c) { return CallerOf(c).role; }
std::string DeviceKind(const http::Context& c) { return CallerOf(c).deviceKind; }
std::string DeviceTokenID(const http::Context& c) { return CallerOf(c).deviceTokenID; }
bool AllowPaidAPI(const http::Context& c) { return CallerOf(c).allowPaidAPI; }

}  // namespace middleware
