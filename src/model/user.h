// A person with an account: members, sharers, administrators.
// Declared once in user.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct User {
  std::string ID;
  std::string Name;
  std::string Email;
  OptString IdentityHash;  // hidden
  std::string PasswordHash;  // hidden
  std::string Role = "member";
  bool IsGuest = false;
  bool AllowPaidAPI = false;
  bool IsActive = true;
  std::string APITokenHash;  // hidden
  JSON Preferences;
  Time CreatedAt;
  Time UpdatedAt;
  OptTime DeletedAt;  // hidden; soft delete
};

template <> const Entity<User>& Describe<User>();

}  // namespace model
