// Trips and their members, a trip's timeline, and a trip as one document.
#pragma once

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::trips {

class TripHandler {
 public:
  TripHandler(database::Db db, const config::Config& cfg, core::Clock now = core::SystemNow)
      : db_(std::move(db)), cfg_(cfg), now_(std::move(now)) {}

  core::Result<void> List(http::Context& c) const;          // GET    /api/trips
  core::Result<void> Create(http::Context& c) const;        // POST   /api/trips
  core::Result<void> Get(http::Context& c) const;           // GET    /api/trips/:id
  core::Result<void> Update(http::Context& c) const;        // PUT    /api/trips/:id
  core::Result<void> Delete(http::Context& c) const;        // DELETE /api/trips/:id
  core::Result<void> ListMembers(http::Context& c) const;   // GET    /api/trips/:id/members
  core::Result<void> InviteMember(http::Context& c) const;  // POST   /api/trips/:id/members
  core::Result<void> RemoveMember(http::Context& c) const;  // DELETE /api/trips/:id/members/:userId
  core::Result<void> ShareTrip(http::Context& c) const;     // POST   /api/trips/:id/share (trip_share.cpp)
  core::Result<void> Timeline(http::Context& c) const;      // GET    /api/trips/:id/timeline (trip_timeline.cpp)
  core::Result<void> ExportTrip(http::Context& c) const;    // GET    /api/trips/:id/export (trip_transfer.cpp)
  core::Result<void> ImportTrip(http::Context& c) const;    // POST   /api/trips/import (trip_transfer.cpp)

 private:
  database::Db db_;
  const config::Config& cfg_;
  core::Clock now_;
};

}  // namespace areas::trips
