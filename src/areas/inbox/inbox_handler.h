// Each user's private inbox of links and notes saved for later; a
// processor marks items done or failed and attaches a result. Every
// operation sees only the caller's own items.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::inbox {

class InboxHandler {
 public:
  InboxHandler(database::Db db, core::Clock now) : db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> Create(http::Context& c) const;  // POST   /api/inbox
  core::Result<void> List(http::Context& c) const;    // GET    /api/inbox
  core::Result<void> Update(http::Context& c) const;  // PUT    /api/inbox/:id
  core::Result<void> Delete(http::Context& c) const;  // DELETE /api/inbox/:id

 private:
  database::Db db_;
  core::Time now() const { return core::Time::FromSystem(now_()); }

  core::Clock now_;
};

}  // namespace areas::inbox
