// Albums: named collections of a group's photos, linked to its trips.
#pragma once

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "media/photo_service.h"
#include "model/model.h"
#include "storage/storage.h"

namespace areas::albums {

class AlbumHandler {
 public:
  AlbumHandler(database::Db db, const config::Config& cfg, storage::Storage& store, const media::PhotoService& photos,
               core::Clock now = core::SystemNow)
      : db_(std::move(db)), cfg_(cfg), store_(store), photos_(photos), now_(std::move(now)) {}

  core::Result<void> List(http::Context& c) const;         // GET    /api/albums
  core::Result<void> Create(http::Context& c) const;       // POST   /api/albums
  core::Result<void> Get(http::Context& c) const;          // GET    /api/albums/:id
  core::Result<void> Update(http::Context& c) const;       // PUT    /api/albums/:id
  core::Result<void> Delete(http::Context& c) const;       // DELETE /api/albums/:id
  core::Result<void> SetCover(http::Context& c) const;     // PUT    /api/albums/:id/cover
  core::Result<void> ListPhotos(http::Context& c) const;   // GET    /api/albums/:id/photos
  core::Result<void> AddPhotos(http::Context& c) const;    // POST   /api/albums/:id/photos
  core::Result<void> Upload(http::Context& c) const;       // POST   /api/albums/:id/upload
  core::Result<void> RemovePhoto(http::Context& c) const;  // DELETE /api/albums/:id/photos/:photoId
  core::Result<void> LinkTrip(http::Context& c) const;     // POST   /api/albums/:id/trips
  core::Result<void> UnlinkTrip(http::Context& c) const;   // DELETE /api/albums/:id/trips/:tripId

 private:
  // The album behind :id in one of the caller's groups; 404 "album not found".
  core::Result<model::Album> inScope(const http::Context& c) const;

  database::Db db_;
  const config::Config& cfg_;
  storage::Storage& store_;
  const media::PhotoService& photos_;
  core::Clock now_;
};

}  // namespace areas::albums
