#include "areas/trips/register.h"

#include "areas/common/bind.h"
#include "areas/trips/trip_handler.h"
#include "middleware/guards.h"

namespace areas::trips {

void Register(http::Group& api, const Deps& deps) {
  auto h = std::make_shared<TripHandler>(deps.db, deps.cfg, deps.now);
  auto etag = RepeatedRead(deps);
  api.Get("/trips", {etag, Bind(h, &TripHandler::List)});
  api.Post("/trips", {Bind(h, &TripHandler::Create)});
  api.Get("/trips/:id", {etag, Bind(h, &TripHandler::Get)});
  api.Put("/trips/:id", {Bind(h, &TripHandler::Update)});
  api.Delete("/trips/:id", {Bind(h, &TripHandler::Delete)});
  api.Get("/trips/:id/members", {Bind(h, &TripHandler::ListMembers)});
  api.Post("/trips/:id/members", {Bind(h, &TripHandler::InviteMember)});
  api.Delete("/trips/:id/members/:userId", {Bind(h, &TripHandler::RemoveMember)});
  // A share link makes an account: only a person may hand one out.
  api.Post("/trips/:id/share", {middleware::RequireHumanDevice(), Bind(h, &TripHandler::ShareTrip)});
  api.Get("/trips/:id/timeline", {etag, Bind(h, &TripHandler::Timeline)});
  api.Get("/trips/:id/export", {Bind(h, &TripHandler::ExportTrip)});
  // A document of a whole trip: 5000 stops with their places run to a few
  // megabytes, beyond the default limit for plans.
  api.Post("/trips/import", {http::BodyLimit(8 << 20), Bind(h, &TripHandler::ImportTrip)});
}

}  // namespace areas::trips
