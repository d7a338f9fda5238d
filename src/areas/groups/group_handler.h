// Groups: the circles that own trips and places, their rosters and chat.
#pragma once

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::groups {

class GroupHandler {
 public:
  explicit GroupHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> Create(http::Context& c) const;         // POST   /api/groups
  core::Result<void> List(http::Context& c) const;           // GET    /api/groups
  core::Result<void> Delete(http::Context& c) const;         // DELETE /api/groups/:id
  core::Result<void> ListMembers(http::Context& c) const;    // GET    /api/groups/:id/members
  core::Result<void> AddMember(http::Context& c) const;      // POST   /api/groups/:id/members
  core::Result<void> RemoveMember(http::Context& c) const;   // DELETE /api/groups/:id/members/:userId
  core::Result<void> ListMessages(http::Context& c) const;   // GET    /api/groups/:id/messages
  core::Result<void> CreateMessage(http::Context& c) const;  // POST   /api/groups/:id/messages

 private:
  database::Db db_;
};

}  // namespace areas::groups
