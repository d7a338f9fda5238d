// Photos and videos of trips (and of albums, for what is done to one photo):
// upload, lists, changes, and serving the stored files.
#pragma once

#include "config/config.h"
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "media/photo_service.h"
#include "model/model.h"
#include "storage/storage.h"

namespace areas::photos {

class PhotoHandler {
 public:
  PhotoHandler(database::Db db, const config::Config& cfg, storage::Storage& store, const media::PhotoService& photos)
      : db_(std::move(db)), cfg_(cfg), store_(store), photos_(photos) {}

  core::Result<void> Upload(http::Context& c) const;       // POST   /api/trips/:tripId/photos
  core::Result<void> UploadVideo(http::Context& c) const;  // POST   /api/trips/:tripId/videos
  core::Result<void> ListByTrip(http::Context& c) const;   // GET    /api/trips/:tripId/photos
  core::Result<void> List(http::Context& c) const;         // GET    /api/photos
  core::Result<void> ServeFile(http::Context& c) const;    // GET    /api/photos/:id/file
  core::Result<void> Update(http::Context& c) const;       // PUT    /api/photos/:id
  core::Result<void> SetLocation(http::Context& c) const;  // PUT    /api/photos/:id/location
  core::Result<void> Delete(http::Context& c) const;       // DELETE /api/photos/:id

 private:
  // The photo behind :id that the caller may change; 404 / 403 otherwise.
  core::Result<model::Photo> changeable(http::Context& c) const;

  database::Db db_;
  const config::Config& cfg_;
  storage::Storage& store_;
  const media::PhotoService& photos_;
};

// The media type a stored object may be served with from our origin: images
// and videos as they are, anything else (pages, scripts, SVG) as bytes.
std::string ServedContentType(std::string_view stored);

// One "bytes=first-last" range of a Range header; nullopt for anything else
// (several ranges, other units, malformed), which is answered in full.
std::optional<storage::RangeAsk> ParseRange(std::string_view header);

}  // namespace areas::photos
