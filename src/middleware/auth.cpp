/*
 * Authenticates each API request by trying its credentials in order: a signed media link in the
 * "st" query parameter, then an "Authorization: Bearer" header, then the session cookie. A Bearer
 * token with the device prefix is looked up as a device credential, and any other Bearer token as
 * an API token. Each success builds a Caller, stores it on the context with SetCaller and runs the
 * rest of the chain, while each failure answers a 401 refusal. CallerOf and the shorthand readers
 * read that stored Caller back and see an empty one when none was set.
 */
#include "middleware/auth.h"

#include "core/time.h"
#include "http/router.h"
#include "mediasign/mediasign.h"
#include "middleware/pipeline.h"
#include "pairing/store.h"
#include "service/credentials.h"
#include "tokens/jwt.h"
#include "tokens/tokens.h"

namespace middleware {
namespace {

// The match is case-sensitive and includes the space, so a header such as "bearer x" is not taken
// as a token and the request falls through to the session cookie.
constexpr std::string_view kBearer = "Bearer ";
// A device's last-seen stamp is rewritten only when it is older than this, so a busy device does
// not cost a database write on every request.
constexpr auto kLastSeenInterval = std::chrono::minutes(5);

// SetCaller and CallerOf must use the same key, or every reader sees the empty Caller.
constexpr std::string_view kCallerKey = "caller";

std::unexpected<core::Error> refuse(std::string_view message) {
  return core::Refuse({401, message, "UNAUTHORIZED"});
}

// Copies only the user fields; the token kind and the device fields are left for the caller to
// set.
void setUser(Caller& who, service::CredentialUser user) {
  who.userID = std::move(user.userID);
  who.role = std::move(user.role);
  who.allowPaidAPI = user.allowPaidAPI;
}

// Truncates toward the past to whole microseconds; for example, 1,000,000,750 ns after the epoch
// becomes 1,000,000 µs.
core::Time toTime(std::chrono::system_clock::time_point t) {
  return core::Time{std::chrono::floor<std::chrono::microseconds>(t), 0};
}

class Authenticator {
 public:
  Authenticator(const config::Config& cfg, database::Db db, core::Clock now)
      : cfg_(cfg), db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> operator()(http::Context& c) const {
    // A missing or failing link is not refused here: the request goes on to the header and cookie
    // checks.
    if (std::string st = c.Query("st"); !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, c.Path(), st, now_())) {
      SetCaller(c, Caller{.tokenKind = TokenKind::SignedLink});
      return c.Next();
    }
    std::string_view header = c.Header("Authorization");
    if (header.starts_with(kBearer)) {
      std::string_view token = header.substr(kBearer.size());
      // Once a Bearer header is present, its verdict is final: a bad token is refused and the
      // cookie is never tried.
      return token.starts_with(tokens::kDeviceTokenPrefix) ? deviceToken(c, token) : apiToken(c, token);
    }
    return sessionCookie(c);
  }

 private:
  core::Result<void> deviceToken(http::Context& c, std::string_view token) const {
    // The credential is found by the token's hash, so the raw token is never used as a lookup key.
    auto found = service::FindDeviceCredential(db_, tokens::HashToken(token));
    if (!found) return refuse("invalid device token");
    Caller who{.tokenKind = TokenKind::Device};
    setUser(who, std::move(found->user));

    auto now = now_();
    const auto& lastSeen = found->lastSeenAt;
    // A device last seen 4 minutes ago is not stamped, and one seen 6 minutes ago is; exactly 5
    // minutes does not pass the strict comparison.
    if (!lastSeen || now - std::chrono::system_clock::time_point(lastSeen->instant) > kLastSeenInterval) {
      // Only a convenience for the device list: a failure must not cost the request.
      (void)pairing::MarkDeviceSeen(db_, found->deviceID, toTime(now));
    }
    who.deviceKind = std::move(found->kind);
    who.deviceTokenID = std::move(found->deviceID);
    SetCaller(c, std::move(who));
    return c.Next();
  }

  core::Result<void> apiToken(http::Context& c, std::string_view token) const {
    // A token without the API prefix is refused before any database lookup.
    if (!token.starts_with(tokens::kAPITokenPrefix)) return refuse("invalid API token");
    auto found = service::FindAPITokenUser(db_, tokens::HashToken(token));
    if (!found) return refuse("invalid API token");
    Caller who{.tokenKind = TokenKind::APIToken};
    setUser(who, std::move(*found));
    SetCaller(c, std::move(who));
    return c.Next();
  }

  core::Result<void> sessionCookie(http::Context& c) const {
    auto cookie = c.Cookie(kSessionCookie);
    if (!cookie || cookie->empty()) return refuse("not logged in");
    // An empty secret would make every token forgeable.
    if (cfg_.JWTSecret.empty()) return refuse("invalid session");
    // The subject comes back only if the token verifies under the secret at the injected clock's
    // time, and that user must still resolve in the database.
    auto subject = tokens::VerifySessionToken(*cookie, cfg_.JWTSecret, now_());
    if (!subject) return refuse("invalid session");
    auto found = service::FindSessionUser(db_, *subject);
    if (!found) return refuse("invalid session");
    Caller who{.tokenKind = TokenKind::Session};
    setUser(who, std::move(*found));
    SetCaller(c, std::move(who));
    return c.Next();
  }

  // Held by reference, so the Config passed to Auth must outlive the handler.
  const config::Config& cfg_;
  database::Db db_;
  core::Clock now_;
};

}  // namespace

http::Handler Auth(const config::Config& cfg, database::Db db, core::Clock now) {
  // Decided on the headers alone: a caller it refuses never gets to send a body.
  return http::Gate(Authenticator(cfg, std::move(db), std::move(now)));
}

// The static default lets the result be returned by reference even when the request carries no
// Caller.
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
