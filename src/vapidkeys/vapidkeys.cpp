/*
 * Reads the installation's VAPID pair from the settings store and makes a new P-256 pair only when
 * either half is missing. The new pair is base64url-encoded, the raw private bytes are wiped, and
 * both halves are saved on a best-effort basis. The store is then read again, so the result is
 * whatever the store holds when both halves are present, or else the pair made in memory.
 */
#include "vapidkeys/vapidkeys.h"

#include <openssl/crypto.h>

#include "config/settings_store.h"
#include "crypto/p256.h"
#include "crypto/primitives.h"
#include "logging/logger.h"

namespace vapidkeys {
namespace {

constexpr std::string_view kPrivateKey = "vapid_private_key";
constexpr std::string_view kPublicKey = "vapid_public_key";

Keys stored(const database::Handle& db) {
  return {config::ResolveSetting(&db, kPrivateKey, ""), config::ResolveSetting(&db, kPublicKey, "")};
}

}  // namespace

Keys GetOrCreateKeys(const database::Handle& db) {
  // A pair with either half empty counts as absent, so a half-stored pair is replaced whole rather
  // than completed.
  if (Keys keys = stored(db); !keys.privateKey.empty() && !keys.publicKey.empty()) return keys;

  auto pair = crypto::GenerateP256KeyPair();
  if (!pair) {
    logging::Error("vapidkeys: failed to generate VAPID keys", {{"error", pair.error()}});
    // Returning both halves empty is how callers learn that no pair exists.
    return {};
  }
  Keys made{crypto::Base64URLEncode(pair->privateKey), crypto::Base64URLEncode(pair->publicKey)};
  // Only the encoded copy in `made` survives; the raw scalar is overwritten as soon as it has been
  // encoded.
  OPENSSL_cleanse(pair->privateKey.data(), pair->privateKey.size());
  // Unsaved keys still serve this run.
  (void)config::SaveSetting(db, kPrivateKey, made.privateKey);
  (void)config::SaveSetting(db, kPublicKey, made.publicKey);
  // Another process may have stored its pair first; that one is what browsers will see.
  if (Keys keys = stored(db); !keys.privateKey.empty() && !keys.publicKey.empty()) return keys;
  // Reached when the re-read still finds a half missing, for example because both saves failed.
  return made;
}

}  // namespace vapidkeys
