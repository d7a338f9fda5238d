// The users table's rules that other areas need.
#pragma once

#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

struct FoundUser {
  model::User user;
  bool created = false;
};

// The user with that e-mail; when there is none, a new plain member with
// it (`created`). A user that cannot be made is 409 "failed to create
// member user".
core::Result<FoundUser> FindOrCreateUserByEmail(const database::Handle& db, std::string_view email);

}  // namespace service
