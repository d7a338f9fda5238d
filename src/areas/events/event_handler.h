// Events shared by the whole installation: listed, collected (de-duplicated
// by their source URL), changed and deleted by any member; matched to a
// trip's stops and added to its itinerary as a block.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::events {

class EventHandler {
 public:
  EventHandler(database::Db db, core::Clock now) : db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> List(http::Context& c) const;         // GET    /api/events
  core::Result<void> Create(http::Context& c) const;       // POST   /api/events
  core::Result<void> ListMatches(http::Context& c) const;  // GET    /api/events/matches
  core::Result<void> Update(http::Context& c) const;       // PUT    /api/events/:id
  core::Result<void> Delete(http::Context& c) const;       // DELETE /api/events/:id
  core::Result<void> AddToTrip(http::Context& c) const;    // POST   /api/events/:id/add-to-trip

 private:
  database::Db db_;
  core::Time now() const { return core::Time::FromSystem(now_()); }

  core::Clock now_;
};

}  // namespace areas::events
