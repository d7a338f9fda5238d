/*
 * Serves the rating endpoints of a place. Creating a rating replaces the caller's rating for the
 * place, listing returns every rating of the place, and deleting removes the caller's ratings.
 * Each handler first resolves the path id through visiblePlaceID, so a place the caller may not
 * see answers 404 just like a missing one. Create and delete also need a signed-in user id and
 * answer 401 without one. The store functions ReplaceRating, Reactions and DeleteRatings do the
 * database work.
 */
#include "areas/places/interaction_handler.h"

#include <boost/json/object.hpp>

#include "areas/common/fields.h"
#include "areas/places/store.h"
#include "logging/logger.h"
#include "middleware/auth.h"
#include "model/model.h"
#include "service/place_scope.h"

namespace areas::places {
namespace {

// Ratings need a person: a signed media link alone has none.
core::Result<void> unauthorized(http::Context& c) {
  return c.JSON(401, boost::json::object{{"error", "unauthorized"}, {"code", "UNAUTHORIZED"}});
}

// The place id of the path when the caller may see that place; else 404.
core::Result<std::string> visiblePlaceID(const http::Context& c, const database::Handle& db) {
  auto id = IDParam(c, "id", "place not found");
  if (!id) return id;
  // A place that exists but belongs to a group the caller cannot see gets the same 404 as a place
  // that does not exist.
  if (!service::PlaceVisibleByID(db, middleware::UserID(c), *id)) return core::HttpFail(404, "place not found");
  return id;
}

}  // namespace

core::Result<void> InteractionHandler::CreateReaction(http::Context& c) const {
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return unauthorized(c);
  auto placeID = visiblePlaceID(c, db_);
  if (!placeID) return std::unexpected(std::move(placeID.error()));
  auto body = c.JSONBody();
  std::optional<std::int64_t> rating;
  bool valid = body.has_value();
  if (valid) {
    BodyFields f(*body);
    rating = f.Int("rating");
    valid = f.Valid();
  }
  // A body that is not JSON and a body whose fields fail validation both get this same 400.
  if (!valid) return c.JSON(400, boost::json::object{{"error", "invalid body"}});
  // When the body has no "rating" field but still passes validation, value_or(0) stores a rating
  // of 0.
  auto saved = ReplaceRating(db_, userID, *placeID, rating.value_or(0));
  if (!saved) {
    return std::unexpected(core::Error::Http(500, "failed to save reaction", std::move(saved.error())).WithoutCode());
  }
  return c.JSON(200, model::ToJSON(*saved));
}

core::Result<void> InteractionHandler::GetReactions(http::Context& c) const {
  auto placeID = visiblePlaceID(c, db_);
  if (!placeID) return std::unexpected(std::move(placeID.error()));
  auto rows = Reactions(db_, *placeID);
  if (!rows) return core::HttpFail(500, "failed to list reactions", std::move(rows.error()));
  return c.JSON(200, boost::json::object{{"data", model::ToJSONArray(*rows)}});
}

core::Result<void> InteractionHandler::DeleteReaction(http::Context& c) const {
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return unauthorized(c);
  auto placeID = visiblePlaceID(c, db_);
  if (!placeID) return std::unexpected(std::move(placeID.error()));
  // Only a failed delete is reported. A caller who had no rating still gets 204.
  if (auto n = DeleteRatings(db_, userID, *placeID); !n) {
    return core::HttpFail(500, "failed to delete reaction", std::move(n.error()));
  }
  return c.NoContent(204);
}

}  // namespace areas::places
