/*
 * HTTP handlers for albums, each acting only on albums in a group the caller belongs to. Most
 * routes begin with inScope, which turns :id into the album or a 404, so an album outside the
 * caller's groups looks the same as a missing one. Reads go through the albums store, writes
 * through the album and photo services, and update times come from the injected clock now_. Cover
 * links are signed with the config's media URL secret.
 */
#include "areas/albums/album_handler.h"

#include "areas/albums/store.h"
#include "areas/common/fields.h"
#include "areas/photos/store.h"
#include "areas/photos/upload.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/albums.h"
#include "service/photos.h"

namespace areas::albums {
namespace {

constexpr std::string_view kAlbumNotFound = "album not found";

// Gives an empty string when there is no photo. Get keeps that empty cover_url, while List leaves
// the key out entirely.
std::string coverURL(const std::string& secret, const std::optional<std::string>& photoID) {
  return photoID ? service::SignedPhotoURL(secret, *photoID, "thumb") : "";
}

}  // namespace

// A malformed :id fails inside IDParam before any query. A database error becomes 500, and an
// album that is absent or in another group becomes 404.
core::Result<model::Album> AlbumHandler::inScope(const http::Context& c) const {
  auto id = IDParam(c, "id", kAlbumNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  auto album = FindInScope(db_, *id, middleware::UserID(c));
  if (!album) return core::HttpOr(500, "failed to load album", std::move(album.error()));
  if (!*album) return core::HttpFail(404, std::string(kAlbumNotFound));
  return std::move(**album);
}

core::Result<void> AlbumHandler::List(http::Context& c) const {
  // Paging defaults to page 1 of 20. The total in the reply counts all matching albums, not just
  // this page.
  int64_t page = QueryInt(c, "page", 1), limit = QueryInt(c, "limit", 20);
  auto albums = albums::List(db_, middleware::UserID(c), c.Query("group_id"), page, limit);
  if (!albums) return core::HttpOr(500, "failed to list albums", std::move(albums.error()));
  boost::json::array data;
  for (const auto& listed : albums->items) {
    boost::json::object o = model::ToJSON(listed.album);
    o["photo_count"] = listed.photoCount;
    // The cover reference is null when the chosen photo left the album, has no thumbnail, or no
    // album photo has one. In that case no cover_url key is written.
    if (listed.coverPhotoID) o["cover_url"] = coverURL(cfg_.MediaURLSecret, listed.coverPhotoID);
    data.emplace_back(std::move(o));
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}, {"total", albums->total}, {"page", page}, {"limit", limit}});
}

core::Result<void> AlbumHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto title = f.String("title", Text::Line);
  auto description = f.String("description", Text::Note);
  auto groupID = f.String("group_id");
  if (auto r = f.Check(); !r) return r;
  // An empty title is refused here, although Update accepts one.
  if (!title || title->empty()) return core::HttpFail(400, "title is required");
  if (!groupID || groupID->empty()) return core::HttpFail(400, "group_id is required");
  // A malformed group id answers 404, the same as a group the caller cannot see, without a query.
  if (!IsID(*groupID)) return core::HttpFail(404, "group not found");
  // Membership is checked before the album is built or written.
  if (auto r = middleware::RequireGroupMember(c, db_, *groupID); !r) return r;
  model::Album a;
  a.GroupID = *groupID;
  a.Title = *title;
  a.Description = description.value_or("");
  if (auto created = service::CreateAlbum(db_, a); !created) {
    return core::HttpFail(500, "failed to create album", std::move(created.error()));
  }
  return c.JSON(201, model::ToJSON(a));
}

core::Result<void> AlbumHandler::Get(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  // cover_photo_id below is reported as stored. cover_url comes only from Summarise's cover, which
  // is null if that photo left the album or lacks a thumbnail.
  auto summary = Summarise(db_, *album);
  if (!summary) return core::HttpOr(500, "failed to load album", std::move(summary.error()));
  auto trips = LinkedTrips(db_, album->ID);
  if (!trips) return core::HttpOr(500, "failed to load album", std::move(trips.error()));
  boost::json::object o;
  o["id"] = album->ID;
  o["title"] = album->Title;
  o["description"] = album->Description;
  o["cover_photo_id"] = album->CoverPhotoID ? boost::json::value(*album->CoverPhotoID) : nullptr;
  o["cover_url"] = coverURL(cfg_.MediaURLSecret, summary->coverPhotoID);
  o["photo_count"] = summary->photoCount;
  o["trips"] = model::ToJSONArray(*trips);
  // The timestamps are copied from the model's own JSON so they keep the format used by the other
  // replies.
  boost::json::object stamps = model::ToJSON(*album);
  o["created_at"] = stamps["created_at"];
  o["updated_at"] = stamps["updated_at"];
  return c.JSON(200, o);
}

core::Result<void> AlbumHandler::Update(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto title = f.String("title", Text::Line);
  auto description = f.String("description", Text::Note);
  if (auto r = f.Check(); !r) return r;
  model::Assignments set;
  // Only fields present in the body are assigned. An empty string is still present, so a title can
  // be set to "".
  if (title) set.emplace_back("title", database::Value(*title));
  if (description) set.emplace_back("description", database::Value(*description));
  auto n = service::UpdateAlbum(db_, *album, set, core::Time::FromSystem(now_()));
  if (!n) return core::HttpOr(500, "failed to update album", std::move(n.error()));
  // The album is reloaded so the reply shows the values as they were stored.
  auto stored = model::FindByID<model::Album>(db_, album->ID);
  if (!stored) return core::HttpFail(404, std::string(kAlbumNotFound));
  return c.JSON(200, model::ToJSON(*stored));
}

core::Result<void> AlbumHandler::Delete(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string user = middleware::UserID(c);
  // The service deletion runs in one transaction with the deleting user's id, so its steps commit
  // or fail together.
  auto done = db_.Transaction([&](database::Tx& tx) { return service::DeleteAlbum(tx, album->ID, user); });
  if (!done) return core::HttpOr(500, "failed to delete album", std::move(done.error()));
  return c.NoContent(204);
}

core::Result<void> AlbumHandler::SetCover(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto photoID = f.String("photo_id");
  // Valid rejects only a wrong type. An absent or empty photo_id leaves cover null, which clears
  // the chosen cover.
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  database::Value cover(nullptr);
  if (photoID && !photoID->empty()) {
    // Only a photo of this album: a cover is handed out as a signed link.
    if (!IsID(*photoID)) return core::HttpFail(404, "photo not found in this album");
    // A photo outside this album gets the same 404 as an unknown id, so another group's photo can
    // never become a signed cover.
    auto held = HoldsPhoto(db_, album->ID, *photoID);
    if (!held) return core::HttpOr(500, "failed to update cover", std::move(held.error()));
    if (!*held) return core::HttpFail(404, "photo not found in this album");
    cover = database::Value(*photoID);
  }
  auto n = service::UpdateAlbum(db_, *album, {{"cover_photo_id", cover}}, core::Time::FromSystem(now_()));
  if (!n) return core::HttpOr(500, "failed to update cover", std::move(n.error()));
  return c.JSON(200, boost::json::object{{"message", "cover updated"}});
}

core::Result<void> AlbumHandler::ListPhotos(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  // Photos are filtered by the album id, bound as a parameter. Paging defaults to page 1 of 50.
  auto answer = photos::PhotoListAnswer(db_, cfg_.MediaURLSecret, "", "p.album_id = ?", {database::Value(album->ID)},
                                        QueryInt(c, "page", 1), QueryInt(c, "limit", 50));
  if (!answer) return core::HttpOr(500, "failed to list photos", std::move(answer.error()));
  return c.JSON(200, *answer);
}

core::Result<void> AlbumHandler::AddPhotos(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  database::List ids;
  // photo_ids that is missing, null or an empty array answers 400. A non-array, or any non-string
  // entry, is an invalid body. String entries that are not ids are dropped silently.
  if (const auto* v = body->if_contains("photo_ids"); v && !v->is_null()) {
    if (!v->is_array()) return core::HttpFail(400, "invalid request body");
    for (const auto& id : v->get_array()) {
      if (!id.is_string()) return core::HttpFail(400, "invalid request body");
      if (IsID(id.get_string())) ids.items.emplace_back(std::string(id.get_string()));
    }
    if (v->get_array().empty()) return core::HttpFail(400, "photo_ids is required");
  } else {
    return core::HttpFail(400, "photo_ids is required");
  }
  // The body is checked before the album lookup, so an empty list is 400 even for an album the
  // caller cannot see.
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  // When every entry was dropped, no write is made and the reply is updated 0.
  if (ids.items.empty()) return c.JSON(200, boost::json::object{{"updated", 0}});
  std::string user = middleware::UserID(c);
  // The count comes from the service. The tests expect it to skip photos outside the caller's
  // groups and to move a photo out of another album.
  auto n = service::AddPhotosToAlbum(db_, album->ID, ids, user);
  if (!n) return core::HttpOr(500, "failed to add photos", std::move(n.error()));
  return c.JSON(200, boost::json::object{{"updated", *n}});
}

core::Result<void> AlbumHandler::Upload(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  // Uploads go through the shared photo upload, with only the album as target and no trip.
  return photos::UploadPhoto(c, db_, cfg_, store_, photos_, photos::UploadTarget{.tripID = "", .albumID = album->ID});
}

core::Result<void> AlbumHandler::RemovePhoto(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string photoID = c.Param("photoId");
  // A malformed id answers 404 without a query. Removing zero rows is also 404, so a second
  // removal of the same photo fails.
  if (!IsID(photoID)) return core::HttpFail(404, "photo not found in this album");
  auto n = service::RemovePhotoFromAlbum(db_, album->ID, photoID);
  if (!n) return core::HttpOr(500, "failed to remove photo", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "photo not found in this album");
  return c.JSON(200, boost::json::object{{"message", "photo removed from album"}});
}

core::Result<void> AlbumHandler::LinkTrip(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto tripID = f.String("trip_id");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (!tripID || !IsID(*tripID)) return core::HttpFail(404, "trip not found");
  auto trip = model::FindByID<model::Trip>(db_, *tripID);
  if (!trip) return core::HttpFail(404, "trip not found");
  // Either side lacking a group counts as a mismatch and is refused with 403.
  if (!album->GroupID || !trip->GroupID || *album->GroupID != *trip->GroupID) {
    return core::HttpFail(403, "trip and album must belong to the same group to link");
  }
  model::TripAlbum link{.TripID = *tripID, .AlbumID = album->ID};
  auto created = service::LinkTripAlbum(db_, link);
  if (!created) return core::HttpOr(500, "failed to link trip", std::move(created.error()));
  // Zero rows created means the link already exists, which answers 409.
  if (*created == 0) return core::HttpFail(409, "trip already linked");
  return c.JSON(201, boost::json::object{{"trip_id", link.TripID}, {"album_id", link.AlbumID}});
}

core::Result<void> AlbumHandler::UnlinkTrip(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string tripID = c.Param("tripId");
  // A malformed trip id answers 404 without a query. Zero rows removed also answers 404, so
  // unlinking twice fails the second time.
  if (!IsID(tripID)) return core::HttpFail(404, "link not found");
  auto n = service::UnlinkTripAlbum(db_, tripID, album->ID);
  if (!n) return core::HttpOr(500, "failed to unlink trip", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "link not found");
  return c.NoContent(204);
}

}  // namespace areas::albums
