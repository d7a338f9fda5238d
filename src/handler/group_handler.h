// Groups: the circles that own trips and places, their rosters and chat.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace handler {

class GroupHandler {
 public:
  GroupHandler(database::Db db, std::shared_ptr<const config::Config> cfg) : db_(std::move(db)), cfg_(std::move(cfg)) {}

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
  std::shared_ptr<const config::Config> cfg_;
};

}  // namespace handler
