// Saved places of a group: list and search, create (de-duplicated by Google
// place id), read, change, archive, delete, nearby and in-bounds search, and
// the proxy for a place's Google photo. Only members of a place's group see
// it; anything else answers as a missing place. An editor of a trip also
// lists (`trip_id`) and saves (`trip_id`) places of that trip's group.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "areas/places/text_index.h"
#include "database/database.h"
#include "http/context.h"
#include "service/place_photos.h"

namespace areas::places {

class PlaceHandler {
 public:
  PlaceHandler(database::Db db, TextIndex text, const config::Config& cfg, core::Clock now,
               std::shared_ptr<const service::PlacePhotoClient> photos)
      : db_(std::move(db)), text_(text), cfg_(cfg), now_(std::move(now)), photos_(std::move(photos)) {}

  core::Result<void> List(http::Context& c) const;         // GET    /api/places
  core::Result<void> Create(http::Context& c) const;       // POST   /api/places
  core::Result<void> Filters(http::Context& c) const;      // GET    /api/places/filters
  core::Result<void> GetNearby(http::Context& c) const;    // GET    /api/places/nearby
  core::Result<void> GetInBounds(http::Context& c) const;  // GET    /api/places/bounds
  core::Result<void> ServePhoto(http::Context& c) const;   // GET    /api/places/:id/photo
  core::Result<void> Get(http::Context& c) const;          // GET    /api/places/:id
  core::Result<void> Update(http::Context& c) const;       // PUT    /api/places/:id
  core::Result<void> Delete(http::Context& c) const;       // DELETE /api/places/:id
  core::Result<void> Archive(http::Context& c) const;      // PUT    /api/places/:id/archive
  core::Result<void> Unarchive(http::Context& c) const;    // PUT    /api/places/:id/unarchive

 private:
  core::Result<void> setStatus(http::Context& c, std::string_view status, std::string_view message) const;
  core::Time now() const { return core::Time::FromSystem(now_()); }

  database::Db db_;
  TextIndex text_;
  const config::Config& cfg_;
  core::Clock now_;
  std::shared_ptr<const service::PlacePhotoClient> photos_;
};

}  // namespace areas::places
