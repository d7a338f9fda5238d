// Trips, their members and their itinerary (stops in day containers).
// Trip endpoints live in trip_handler.cpp, the itinerary in
// trip_place_handler.cpp.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace handler {

class TripHandler {
 public:
  TripHandler(database::Db db, std::shared_ptr<const config::Config> cfg) : db_(std::move(db)), cfg_(std::move(cfg)) {}

  core::Result<void> List(http::Context& c) const;          // GET    /api/trips
  core::Result<void> Create(http::Context& c) const;        // POST   /api/trips
  core::Result<void> Get(http::Context& c) const;           // GET    /api/trips/:id
  core::Result<void> Update(http::Context& c) const;        // PUT    /api/trips/:id
  core::Result<void> Delete(http::Context& c) const;        // DELETE /api/trips/:id
  core::Result<void> ListMembers(http::Context& c) const;   // GET    /api/trips/:id/members
  core::Result<void> InviteMember(http::Context& c) const;  // POST   /api/trips/:id/members
  core::Result<void> RemoveMember(http::Context& c) const;  // DELETE /api/trips/:id/members/:userId

  core::Result<void> ListPlaces(http::Context& c) const;     // GET    /api/trips/:id/places
  core::Result<void> AddPlace(http::Context& c) const;       // POST   /api/trips/:id/places
  core::Result<void> ReorderPlaces(http::Context& c) const;  // PUT    /api/trips/:id/places/reorder
  core::Result<void> UpdatePlace(http::Context& c) const;    // PUT    /api/trips/:id/places/:placeId
  core::Result<void> DeletePlace(http::Context& c) const;    // DELETE /api/trips/:id/places/:placeId

 private:
  database::Db db_;
  std::shared_ptr<const config::Config> cfg_;
};

// Blocks (timed parts of a day) of the itinerary.
class TripSlotHandler {
 public:
  explicit TripSlotHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> Create(http::Context& c) const;    // POST   /api/trips/:tripId/slots
  core::Result<void> List(http::Context& c) const;      // GET    /api/trips/:tripId/slots
  core::Result<void> Update(http::Context& c) const;    // PUT    /api/trips/:tripId/slots/:slotId
  core::Result<void> Delete(http::Context& c) const;    // DELETE /api/trips/:tripId/slots/:slotId
  core::Result<void> AddPlace(http::Context& c) const;  // POST   /api/trips/:tripId/slots/:slotId/places

 private:
  database::Db db_;
};

}  // namespace handler
