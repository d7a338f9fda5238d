/*
 * Mints pairing codes and wraps each one in an offer that a device redeems. tokenFor builds the
 * pairing-token row. mintPairingToken adds a random code, stores only the code's hash and returns
 * the plain code. buildPairingOffer then turns the code and the token's expiry into the offer and
 * its link. The owner variants first find or create the oldest active admin through
 * ensureOwnerUser. MintOwnerPairLink runs that step and the token insert in one transaction, so a
 * newly made admin and its code are committed together.
 */
#include "pairing/offer.h"

#include <ctime>

#include "config/settings_store.h"
#include "core/text.h"
#include "crypto/primitives.h"
#include "model/model.h"
#include "pairing/pairing.h"
#include "platform/host.h"
#include "service/users.h"

namespace pairing {
namespace {

constexpr std::string_view kOwnerPlaceholderEmail = "owner@localhost";
constexpr std::string_view kOwnerDeviceName = "Owner";

// The instant in this machine's local offset, cut to whole seconds.
core::Time localWholeSeconds(const core::Time& t) {
  // Flooring drops the sub-second part, so 1'700'000'000'123'456 µs becomes 1'700'000'000 s and
  // the offer text never carries a fraction.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.instant);
  std::time_t tt = secs.time_since_epoch().count();
  std::tm tm{};
  // tm_gmtoff is the local offset in seconds east of UTC; when localtime_r fails the time is
  // presented in UTC.
  long offset = localtime_r(&tt, &tm) ? tm.tm_gmtoff : 0;
  return core::Time{secs, int(offset)};
}

model::PairingToken tokenFor(std::string_view userID, std::string_view deviceName, const core::Time& expires) {
  model::PairingToken t;
  t.UserID = std::string(userID);
  t.DeviceName = std::string(deviceName);
  t.ExpiresAt = expires;
  return t;
}

core::Time after(const core::Time& now, std::chrono::seconds lifetime) {
  // The result carries offset 0; buildPairingOffer reapplies the local offset only when it formats
  // the expiry.
  return core::Time{now.instant + lifetime, 0};
}

core::Result<MintedOffer> mintOwnerOffer(const database::Handle& db, const config::Config& cfg,
                                         std::string_view baseURL, const core::Time& expires, bool multiUse) {
  // Any lookup or creation error is returned as is, and no code is minted.
  auto owner = ensureOwnerUser(db, cfg);
  if (!owner) return std::unexpected(std::move(owner.error()));
  auto token = tokenFor(owner->ID, kOwnerDeviceName, expires);
  // Only the hub offer passes true; the console pair link passes false.
  token.MultiUse = multiUse;
  // token is filled in place with its TokenHash before the insert.
  auto code = mintPairingToken(db, token);
  if (!code) return std::unexpected(std::move(code.error()));
  return buildPairingOffer(cfg, baseURL, *code, token);
}

}  // namespace

boost::json::object PairingOffer::ToJSON() const {
  // The keys and values match JSONText, so parsing JSONText gives back this object.
  return {{"v", V}, {"name", Name}, {"base_url", BaseURL}, {"code", Code}, {"expires_at", ExpiresAt}};
}

std::string PairingOffer::JSONText() const {
  // Built by hand so the key order is fixed; every string value goes through
  // core::AppendJSONString for escaping.
  std::string out = "{\"v\":" + std::to_string(V) + ",\"name\":";
  core::AppendJSONString(out, Name);
  out += ",\"base_url\":";
  core::AppendJSONString(out, BaseURL);
  out += ",\"code\":";
  core::AppendJSONString(out, Code);
  out += ",\"expires_at\":";
  core::AppendJSONString(out, ExpiresAt);
  out += '}';
  return out;
}

boost::json::object MintedOffer::ToJSON() const { return {{"offer2", offer.ToJSON()}, {"url2", link}}; }

std::string workspaceName(const config::Config& cfg) {
  // An empty workspace name falls through to the host name, then to the fixed name.
  if (std::string name = cfg.WorkspaceName.Get(); !name.empty()) return name;
  if (std::string host = platform::HostName(); !host.empty()) return host;
  return "Wanderkin";
}

std::string StoredConnectURL(const database::Handle& db) {
  // A stored custom URL wins over the tunnel's public URL; both settings default to empty.
  if (auto custom = config::ResolveSetting(&db, "connect_custom_url", ""); !custom.empty()) return custom;
  return config::ResolveSetting(&db, "connect_public_url", "");
}

std::string resolveConnectPublicURL(const database::Handle& db, const config::Config& cfg) {
  if (auto stored = StoredConnectURL(db); !stored.empty()) return stored;
  return cfg.PublicAppURL;
}

core::Result<std::string> mintPairingToken(const database::Handle& db, model::PairingToken& token) {
  // 32 bytes from the secure random source; a failure there yields an error instead of a weaker
  // code.
  auto raw = crypto::RandomBytes(32);
  if (!raw) return core::Wrapped("pairing: make code", std::move(raw.error()));
  std::string code = crypto::Base64URLEncode(*raw);
  // Only the SHA-256 hex of the code is stored, so the plain code exists only in the returned
  // value.
  token.TokenHash = HashPairingToken(code);
  if (auto r = model::Create(db, token); !r) return core::Wrapped("pairing: store code", std::move(r.error()));
  return code;
}

MintedOffer buildPairingOffer(const config::Config& cfg, std::string_view baseURL, std::string_view code,
                              const model::PairingToken& token) {
  MintedOffer m;
  m.offer.Name = workspaceName(cfg);
  m.offer.BaseURL = std::string(baseURL);
  m.offer.Code = std::string(code);
  // Stored as whole seconds in the server's local offset, naming the same instant as the token's
  // expiry.
  m.offer.ExpiresAt = core::FormatRfc3339(localWholeSeconds(token.ExpiresAt));
  // With an empty baseURL the link falls back to PUBLIC_APP_URL, while offer.BaseURL stays empty.
  m.link = (baseURL.empty() ? cfg.PublicAppURL : std::string(baseURL)) + "/pair#offer2=" +
           crypto::Base64URLEncode(m.offer.JSONText());
  return m;
}

core::Result<MintedOffer> MintPairingOffer(const database::Handle& db, const config::Config& cfg,
                                           std::string_view userID, std::string_view deviceName,
                                           std::string_view baseURL, std::chrono::seconds lifetime,
                                           const core::Time& now) {
  auto token = tokenFor(userID, deviceName, after(now, lifetime));
  auto code = mintPairingToken(db, token);
  if (!code) return std::unexpected(std::move(code.error()));
  return buildPairingOffer(cfg, baseURL, *code, token);
}

core::Result<model::User> ensureOwnerUser(const database::Handle& db, const config::Config& cfg) {
  // Takes the oldest active admin by created_at.
  auto owner = model::First<model::User>(db, "role = ? AND is_active = ?",
                                         {database::Value("admin"), database::Value(true)}, "ORDER BY created_at LIMIT 1");
  // Only "no rows" leads to creating an admin; any other query error is passed back.
  if (owner || !owner.error().Is(database::kNoRows)) return owner;
  model::User admin;
  admin.Email = cfg.AdminEmail.empty() ? std::string(kOwnerPlaceholderEmail) : cfg.AdminEmail;
  admin.Role = "admin";
  // The returned user carries what CreateUser set on it, including the ID that the owner token
  // then references.
  if (auto r = service::CreateUser(db, admin); !r) return std::unexpected(std::move(r.error()));
  return admin;
}

core::Result<std::string> MintOwnerHubOffer(const database::Handle& db, const config::Config& cfg,
                                            std::string_view baseURL, const core::Time& now) {
  // Multi-use, expiring 30 days after now.
  auto m = mintOwnerOffer(db, cfg, baseURL, after(now, kOwnerHubOfferLifetime), true);
  if (!m) return std::unexpected(std::move(m.error()));
  // Only the offer's JSON text is returned; the link is dropped.
  return m->offer.JSONText();
}

core::Result<MintedOffer> MintOwnerPairLink(const database::Handle& db, const config::Config& cfg,
                                            std::string_view baseURL, const core::Time& now) {
  // A failed token insert also rolls back an admin made inside the same call.
  return db.Transaction([&](database::Tx& tx) {
    return mintOwnerOffer(tx, cfg, baseURL, after(now, kFirstRunOfferLifetime), false);
  });
}

core::Result<bool> OwnerHasDevice(const database::Handle& db) {
  // Counts the unrevoked devices of any active, undeleted admin, not only the one ensureOwnerUser
  // picks.
  auto row = db.QueryOne(
      "SELECT COUNT(*) FROM device_tokens d JOIN users u ON u.id = d.user_id"
      " WHERE d.revoked_at IS NULL AND u.role = ? AND u.is_active = ? AND u.deleted_at IS NULL",
      "admin", true);
  if (!row) return std::unexpected(std::move(row.error()));
  auto n = row->Get<std::int64_t>(0);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

}  // namespace pairing
