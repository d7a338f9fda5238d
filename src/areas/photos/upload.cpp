/*
 * Handles one photo upload: ReadUploadForm parses the multipart body and vets place_id, then
 * UploadPhoto processes the image, stores its files, saves the row and answers with JSON.
 * processingError turns known image refusals into client errors; store failures go through
 * StoreFailure.
 */
#include "areas/photos/upload.h"

#include "areas/photos/store.h"
#include "areas/photos/store_failure.h"
#include "middleware/auth.h"
#include "model/model.h"
#include "service/photos.h"

namespace areas::photos {
namespace {

// An image we cannot take is the sender's fault: a 4xx that says why, with
// a code, so it is answered but not logged as a failure.
struct ImageRefusal {
  const core::ErrorKind& kind;
  core::ClientStatus status;
  std::string_view code;
};
// Checked in order by processingError; an error matching neither entry becomes a 500.
constexpr ImageRefusal kImageRefusals[] = {
    {media::kUnsupportedImage, 415, "UNSUPPORTED_IMAGE"},
    {media::kUndecodableImage, 400, "UNDECODABLE_IMAGE"},
};

core::Error processingError(core::Error e) {
  for (const auto& r : kImageRefusals) {
    if (!e.Is(r.kind)) continue;
    // "decode: <reason>": the sender is told the reason.
    std::string reason = e.Cause() ? e.Cause()->Text() : e.Text();
    return core::Error::Http(r.status, std::move(reason)).WithCode(std::string(r.code));
  }
  return core::Error::Http(500, "photo processing failed", std::move(e));
}

}  // namespace

core::Result<UploadForm> ReadUploadForm(http::Context& c, const database::Handle& db) {
  auto form = c.Multipart();
  if (!form) return std::unexpected(std::move(form.error()));
  const http::FormFile* file = form->File("file");
  if (!file) return core::HttpFail(400, "file is required");
  UploadForm out{.form = std::move(*form), .file = *file, .placeID = std::nullopt};
  if (const std::string* place = out.form.Value("place_id"); place && !place->empty()) {
    if (!PlaceUsable(db, *place, middleware::UserID(c))) return core::HttpFail(404, "place not found");
    out.placeID = *place;
  }
  return out;
}

core::Result<void> UploadPhoto(http::Context& c, const database::Handle& db, const config::Config& cfg,
                               storage::Storage& store, const media::PhotoService& photos,
                               const UploadTarget& target) {
  auto form = ReadUploadForm(c, db);
  if (!form) return std::unexpected(std::move(form.error()));
  // A non-empty tripID decides the target; albumID is used only when tripID is empty.
  bool toTrip = !target.tripID.empty();
  model::Photo row;
  if (toTrip) {
    row.TripID = target.tripID;
  } else {
    row.AlbumID = target.albumID;
  }
  auto result = photos.Process(form->file.data);
  // Processing runs before anything is stored, so a refused image leaves no files behind.
  if (!result) return std::unexpected(processingError(std::move(result.error())));
  // The original bytes are stored unchanged beside the processed preview and thumbnail JPEGs.
  auto stored = service::StorePhotoFiles(store, row, {.original = form->file.data,
                                                      .preview = result->images.preview.jpeg,
                                                      .thumbnail = result->images.thumbnail.jpeg});
  if (!stored) return StoreFailure(c, "photo processing failed", std::move(stored.error()));
  // The uploader is recorded only for a signed-in caller; an anonymous upload leaves UserID empty.
  if (auto user = middleware::UserID(c); !user.empty()) row.UserID = user;
  row.TakenAt = result->TakenAt;
  row.ExifData = result->ExifData;
  row.PlaceID = form->placeID;
  // Coordinates count only when both are present; otherwise the row keeps its default Lat and Lng.
  bool located = result->Lat && result->Lng;
  if (located) {
    row.Lat = *result->Lat;
    row.Lng = *result->Lng;
    // A stop is matched only for trip uploads, and only when the form gave no place.
    if (toTrip && !row.PlaceID) row.PlaceID = NearestStopPlace(db, target.tripID, row.Lat, row.Lng);
  }
  if (auto created = service::CreatePhoto(db, store, row); !created) {
    return core::HttpFail(500, "failed to save photo", std::move(created.error()));
  }
  // Both lat and lng come out null unless located; when located, both optionals are set, so either
  // may be read.
  auto number = [&](const std::optional<double>& v) -> boost::json::value {
    return located ? boost::json::value(*v) : boost::json::value(nullptr);
  };
  boost::json::object answer{
      {"id", row.ID},
      {"r2_key", row.R2Key},
      {"thumbnail_url", service::SignedPhotoURL(cfg.MediaURLSecret, row.ID, "thumb")},
      {"preview_url", service::SignedPhotoURL(cfg.MediaURLSecret, row.ID, "preview")},
      {"lng", number(result->Lng)},
      {"lat", number(result->Lat)},
      {"taken_at", result->TakenAt ? boost::json::value(core::FormatRfc3339(*result->TakenAt)) : boost::json::value(nullptr)},
      {"media_type", "photo"},
  };
  // The answer omits original_url, unlike PhotoResponse.
  return c.JSON(201, answer);
}

}  // namespace areas::photos
