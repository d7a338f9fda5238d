/*
 * Mounts the album routes on the api group, all served by one shared handler. Nothing is
 * registered when storage or the photo service is absent, because the handler holds references to
 * both.
 */
#include "areas/albums/register.h"

#include "areas/albums/album_handler.h"
#include "areas/common/bind.h"
#include "middleware/guards.h"

namespace areas::albums {

void Register(http::Group& api, const Deps& deps) {
  if (!deps.storage || !deps.photos) return;
  auto h = std::make_shared<AlbumHandler>(deps.db, deps.cfg, *deps.storage, *deps.photos, deps.now);
  auto human = middleware::RequireHumanDevice;
  api.Get("/albums", {Bind(h, &AlbumHandler::List)});
  api.Post("/albums", {Bind(h, &AlbumHandler::Create)});
  api.Get("/albums/:id", {Bind(h, &AlbumHandler::Get)});
  api.Put("/albums/:id", {Bind(h, &AlbumHandler::Update)});
  api.Delete("/albums/:id", {Bind(h, &AlbumHandler::Delete)});
  api.Put("/albums/:id/cover", {Bind(h, &AlbumHandler::SetCover)});
  // Listing, adding and uploading photos also require a human device. The other routes rely on the
  // handler's own group checks.
  api.Get("/albums/:id/photos", {human(), Bind(h, &AlbumHandler::ListPhotos)});
  api.Post("/albums/:id/photos", {human(), Bind(h, &AlbumHandler::AddPhotos)});
  // Upload gets its own traits: the default body limit, with outside set to true.
  api.Post("/albums/:id/upload", {http::Traits({.bodyLimit = http::kDefaultBodyLimit, .outside = true}), human(),
                                  Bind(h, &AlbumHandler::Upload)});
  api.Delete("/albums/:id/photos/:photoId", {Bind(h, &AlbumHandler::RemovePhoto)});
  api.Post("/albums/:id/trips", {Bind(h, &AlbumHandler::LinkTrip)});
  api.Delete("/albums/:id/trips/:tripId", {Bind(h, &AlbumHandler::UnlinkTrip)});
}

}  // namespace areas::albums
