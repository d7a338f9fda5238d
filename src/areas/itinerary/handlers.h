// The itinerary of a trip: its stops (answered as "trip places") and its
// blocks (answered as "slots").
#pragma once

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::itinerary {

class TripPlaceHandler {
 public:
  explicit TripPlaceHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> ListPlaces(http::Context& c) const;     // GET    /api/trips/:id/places
  core::Result<void> AddPlace(http::Context& c) const;       // POST   /api/trips/:id/places
  core::Result<void> ReorderPlaces(http::Context& c) const;  // PUT    /api/trips/:id/places/reorder
  core::Result<void> UpdatePlace(http::Context& c) const;    // PUT    /api/trips/:id/places/:stopId
  core::Result<void> DeletePlace(http::Context& c) const;    // DELETE /api/trips/:id/places/:stopId

 private:
  database::Db db_;
};

// Blocks (timed parts of a day) of the itinerary.
class TripSlotHandler {
 public:
  explicit TripSlotHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> Create(http::Context& c) const;    // POST   /api/trips/:id/slots
  core::Result<void> List(http::Context& c) const;      // GET    /api/trips/:id/slots
  core::Result<void> Update(http::Context& c) const;    // PUT    /api/trips/:id/slots/:blockId
  core::Result<void> Delete(http::Context& c) const;    // DELETE /api/trips/:id/slots/:blockId
  core::Result<void> AddPlace(http::Context& c) const;  // POST   /api/trips/:id/slots/:blockId/places

 private:
  database::Db db_;
};

// Legs between stops (transit.h): computing them with the Routes API, and
// fixing the mode of one for the next computation.
class TransitHandler {
 public:
  TransitHandler(database::Db db, const config::Config& cfg) : db_(std::move(db)), cfg_(cfg) {}

  core::Result<void> ComputeTransit(http::Context& c) const;         // POST /api/trips/:id/transit
  core::Result<void> ComputeSegmentTransit(http::Context& c) const;  // POST /api/trips/:id/transit/segment

 private:
  database::Db db_;
  const config::Config& cfg_;
};

}  // namespace areas::itinerary
