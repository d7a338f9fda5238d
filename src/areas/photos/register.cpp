/*
 * Registers the photos routes on the API group, all served by one PhotoHandler shared among them;
 * each route lists its traits or guards before the bound handler method.
 */
#include "areas/photos/register.h"

#include "areas/common/bind.h"
#include "areas/photos/photo_handler.h"
#include "middleware/guards.h"

namespace areas::photos {

void Register(http::Group& api, const Deps& deps) {
  // Without a media store or photo service, no photo route is registered.
  if (!deps.storage || !deps.photos) return;
  auto h = std::make_shared<PhotoHandler>(deps.db, deps.cfg, *deps.storage, *deps.photos);
  auto human = middleware::RequireHumanDevice;
  // Files go to and come from the media store, which may be a bucket far away.
  auto upload = [] { return http::Traits({.bodyLimit = http::kDefaultBodyLimit, .outside = true}); };
  auto store = http::CallsOutside;
  // Uploads take only the upload traits, not the human-device guard; serving and deleting files
  // also add the outside-call trait.
  api.Post("/trips/:id/photos", {upload(), Bind(h, &PhotoHandler::Upload)});
  api.Post("/trips/:id/videos", {upload(), Bind(h, &PhotoHandler::UploadVideo)});
  api.Get("/trips/:id/photos", {human(), Bind(h, &PhotoHandler::ListByTrip)});
  api.Get("/photos", {human(), Bind(h, &PhotoHandler::List)});
  api.Get("/photos/:id/file", {store(), human(), Bind(h, &PhotoHandler::ServeFile)});
  api.Put("/photos/:id", {human(), Bind(h, &PhotoHandler::Update)});
  api.Delete("/photos/:id", {store(), human(), Bind(h, &PhotoHandler::Delete)});
  api.Put("/photos/:id/location", {human(), Bind(h, &PhotoHandler::SetLocation)});
}

}  // namespace areas::photos
