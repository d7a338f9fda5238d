// The users table's one writer: every account made, changed or removed
// goes through here, so the rules on accounts sit in one place. Every
// function takes the handle it is given, so it joins the caller's
// transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

struct FoundUser {
  model::User user;
  bool created = false;
};

// Inserts `user`, filling in an empty id and unset times.
core::Result<void> CreateUser(const database::Handle& db, model::User& user);

// The live user with that e-mail address, else a new plain member with it.
// When the address is taken by a deleted user the insert collides: 409
// "failed to create member user" (the collision as its cause).
core::Result<FoundUser> FindOrCreateUserByEmail(const database::Handle& db, std::string_view email);

// The live, active user with that id; kNoRows when there is none.
core::Result<model::User> FindActiveUser(const database::Handle& db, std::string_view userID);

// Sets `columns` (and updated_at) on the live user `user.ID` and mirrors
// them into `user`; the rows changed (0 when there is no live user).
core::Result<std::int64_t> UpdateUser(const database::Handle& db, model::User& user,
                                      const model::Assignments& columns);

// Removes the user's row for good: the soft-delete column would keep the
// address taken. The rows changed.
core::Result<std::int64_t> DeleteUserForGood(const database::Handle& db, std::string_view userID);

// With JWTSecret, AdminEmail and AdminPassword all set: creates the
// administrator with that e-mail address, or repairs the existing user
// (role admin, active, a password only when it has none). An existing
// password is never replaced. Only logs.
void BootstrapAdmin(const database::Handle& db, const config::Config& cfg);

}  // namespace service
