// The workspace's people: the user list with device status, creating users,
// the member directory, role and active flag, the paid-lookup permission,
// and the removal of users who never joined.
#pragma once

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::users {

class UserHandler {
 public:
  explicit UserHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> List(http::Context& c) const;             // GET    /api/users
  core::Result<void> Create(http::Context& c) const;           // POST   /api/users
  core::Result<void> Directory(http::Context& c) const;        // GET    /api/users/directory
  core::Result<void> Update(http::Context& c) const;           // PUT    /api/users/:id
  core::Result<void> SetAllowPaidAPI(http::Context& c) const;  // PUT    /api/users/:id/paid-api
  core::Result<void> Delete(http::Context& c) const;           // DELETE /api/users/:id

 private:
  database::Db db_;
};

}  // namespace areas::users
