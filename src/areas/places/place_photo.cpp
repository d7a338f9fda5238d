// PlaceHandler::ServePhoto: the place's Google photo, passed through.
#include <memory>

#include "areas/common/fields.h"
#include "areas/places/place_handler.h"
#include "areas/places/store.h"
#include "mediasign/mediasign.h"
#include "middleware/auth.h"
#include "service/place_scope.h"

namespace areas::places {

// The place is loaded before any access check, and a missing place, an unreadable id and a place
// the caller may not see all end in the same 404, so the answer never shows whether an id exists.
core::Result<void> PlaceHandler::ServePhoto(http::Context& c) const {
  auto id = IDParam(c, "id", "place not found");
  if (!id) return std::unexpected(std::move(id.error()));
  auto place = Load(db_, *id);
  if (!place || place->ID.empty()) return core::HttpFail(404, "place not found");
  // An <img> carries a signed link instead of credentials.
  std::string st = c.Query("st");
  // The signature is checked against the request path only, so it is tied to this place's photo
  // route; Verify is not called at all when no "st" is given.
  bool signedLink = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, c.Path(), st);
  if (!signedLink && !service::PlaceVisibleTo(db_, middleware::UserID(c), place->GroupID)) {
    return core::HttpFail(404, "place not found");
  }

  const auto* name = place->Metadata.if_contains("google_photo_name");
  // The photo name must be a string that IsPlacePhotoName accepts; anything else, including no
  // name at all, is a 404.
  if (!name || !name->is_string() || !service::IsPlacePhotoName(name->get_string())) {
    return core::HttpFail(404, "place photo not found");
  }
  std::string key = cfg_.GooglePlacesKey.Get();
  if (key.empty()) {
    return core::HttpFail(500, "place photo key missing", core::Error("no Google Places key is set"));
  }

  auto photo = photos_->Open(cfg_.GooglePlacesBaseURL, key, name->get_string(),
                             {.allowPrivate = cfg_.FetchAllowPrivate});
  if (!photo) return std::unexpected(std::move(photo.error()));
  // Headers go out before Stream starts the body; the photo may be cached for 86400 seconds, one
  // day.
  c.SetHeader("Cache-Control", "public, max-age=86400");
  c.SetHeader("Content-Type", (*photo)->ContentType());
  c.SetHeader("X-Content-Type-Options", "nosniff");
  // The download moves into a shared_ptr that the streaming callback copies, so it stays alive for
  // every later call to Next after ServePhoto has returned.
  std::shared_ptr<service::PhotoDownload> body = std::move(*photo);
  return c.Stream(200, [body] { return body->Next(); });
}

}  // namespace areas::places
