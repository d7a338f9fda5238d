// Photo uploads, shared by trips and albums: the form, processing, the row.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "media/photo_service.h"
#include "storage/storage.h"

namespace areas::photos {

struct UploadForm {
  http::MultipartForm form;
  http::FormFile file;                 // its data points into the request body
  std::optional<std::string> placeID;  // set only when the caller may see the place
};

// The multipart form of an upload: 400 "file is required" without a `file`
// part, 404 "place not found" for a `place_id` the caller cannot see.
core::Result<UploadForm> ReadUploadForm(http::Context& c, const database::Handle& db);

struct UploadTarget {
  std::string tripID;   // a trip upload: nearest stop matched
  std::string albumID;  // else an album upload
};

// Reads the form, processes the image, stores its files and writes its row
// (through the photos' owner, which removes the files again when the row
// fails) and answers 201 {id, r2_key, thumbnail_url, preview_url, lng, lat,
// taken_at, media_type}. An image it cannot take is the sender's fault:
// 415 UNSUPPORTED_IMAGE or 400 UNDECODABLE_IMAGE, with the reason. Access
// has been checked by the caller.
core::Result<void> UploadPhoto(http::Context& c, const database::Handle& db, const config::Config& cfg,
                               storage::Storage& store, const media::PhotoService& photos,
                               const UploadTarget& target);

}  // namespace areas::photos
