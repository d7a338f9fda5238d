// The installation's VAPID key pair for web push, kept in the settings
// store ("vapid_private_key", "vapid_public_key") as unpadded URL-safe
// base 64 of the raw P-256 scalar (43 characters) and uncompressed point
// (87 characters).
#pragma once

#include <string>

#include "database/database.h"

namespace vapidkeys {

struct Keys {
  std::string privateKey;
  std::string publicKey;
};

// The stored pair, or a new one made and stored on first use. Both empty
// when no pair could be made (push then stays off until the next start).
Keys GetOrCreateKeys(const database::Handle& db);

}  // namespace vapidkeys
