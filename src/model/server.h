// The settings store and the server's identity.
// Declared once in server.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct AppSetting {
  std::string Key;
  std::string Value;
};

struct ServerIdentity {
  std::string ServerID;
  std::string PublicKey;  // hidden
  std::string SecretKey;  // hidden
  Time CreatedAt;
};

template <> const Entity<AppSetting>& Describe<AppSetting>();
template <> const Entity<ServerIdentity>& Describe<ServerIdentity>();

// The server_id of the first server_identities row (ascending), or "" when
// there is none or the read fails. Never fails and, on PostgreSQL, never
// spoils the caller's transaction (the read runs in a savepoint).
std::string LocalServerID(const database::Handle& db);

}  // namespace model
