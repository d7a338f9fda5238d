// What a credential stands for: the live user behind a device token, a
// personal API token or a session, read for the authentication middleware.
// Deleted or inactive users are never found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace service {

struct CredentialUser {
  std::string userID;
  std::string role;
  bool allowPaidAPI = false;
};

struct DeviceCredential {
  std::string deviceID;
  std::string kind;
  std::optional<core::Time> lastSeenAt;
  CredentialUser user;
};

// The unrevoked device token with that hash and its user.
core::Result<DeviceCredential> FindDeviceCredential(const database::Handle& db, std::string_view tokenHash);
// The user whose personal API token has that hash.
core::Result<CredentialUser> FindAPITokenUser(const database::Handle& db, std::string_view tokenHash);
// The user a verified session names.
core::Result<CredentialUser> FindSessionUser(const database::Handle& db, std::string_view userID);

}  // namespace service
