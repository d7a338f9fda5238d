#include "config/settings_store.h"
#include "mediasign/mediasign.h"
#include "crypto/primitives.h"

namespace mediasign {
namespace {

constexpr std::string_view kSecretKey = "media_url_secret";

}  // namespace

std::string GetOrCreateSecret(const database::Handle& db) {
  if (auto stored = config::ResolveSetting(&db, kSecretKey, ""); !stored.empty()) return stored;
  auto raw = crypto::RandomBytes(32);
  if (!raw) return {};
  std::string made = crypto::HexLower(*raw);
  (void)config::SaveSetting(db, kSecretKey, made);  // unsaved: still good for this run
  // Another process may have saved first; its value is the one links use.
  if (auto stored = config::ResolveSetting(&db, kSecretKey, ""); !stored.empty()) return stored;
  return made;
}

}  // namespace mediasign
