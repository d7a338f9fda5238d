#include "areas/albums/album_handler.h"

#include <fmt/format.h>

#include "areas/common/fields.h"
#include "areas/photos/store.h"
#include "areas/photos/upload.h"
#include "logging/logger.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/photos.h"

namespace areas::albums {
namespace {

constexpr std::string_view kAlbumNotFound = "album not found";
constexpr std::string_view kInMyGroups = "IN (SELECT group_id FROM group_members WHERE user_id = ?)";

// The cover a list shows: the chosen photo when it is still in the album
// and has a thumbnail, else (none chosen) the album's first photo that has one.
constexpr std::string_view kCoverRef =
    "CASE WHEN a.cover_photo_id IS NOT NULL THEN"
    " (SELECT cp.id FROM photos cp WHERE cp.id = a.cover_photo_id AND cp.album_id = a.id AND cp.thumbnail_key <> '')"
    " ELSE (SELECT fp.id FROM photos fp WHERE fp.album_id = a.id AND fp.thumbnail_key <> ''"
    " ORDER BY fp.created_at, fp.id LIMIT 1) END";

std::string coverURL(const std::string& secret, const std::optional<std::string>& photoID) {
  return photoID ? service::SignedPhotoURL(secret, *photoID, "thumb") : "";
}

}  // namespace

core::Result<model::Album> AlbumHandler::inScope(const http::Context& c) const {
  auto id = IDParam(c, "id", kAlbumNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  auto albums = model::Find<model::Album>(db_, fmt::format("group_id {} AND id = ?", kInMyGroups),
                                          {database::Value(middleware::UserID(c)), database::Value(*id)});
  if (!albums) return core::HttpOr(500, "failed to load album", std::move(albums.error()));
  if (albums->empty()) return core::HttpFail(404, std::string(kAlbumNotFound));
  return std::move(albums->front());
}

core::Result<void> AlbumHandler::List(http::Context& c) const {
  int64_t page = QueryInt(c, "page", 1), limit = QueryInt(c, "limit", 20);
  std::string where = fmt::format("a.group_id {}", kInMyGroups);
  model::Args args{database::Value(middleware::UserID(c))};
  if (std::string group = c.Query("group_id"); !group.empty()) {
    // Not an id: no album can match (and the column would refuse the text).
    where += IsID(group) ? " AND a.group_id = ?" : " AND 1 = 0";
    if (IsID(group)) args.emplace_back(std::move(group));
  }
  auto count = db_.QueryOne("SELECT count(*) FROM albums a WHERE " + where, args);
  if (!count) return core::HttpOr(500, "failed to list albums", std::move(count.error()));
  auto total = count->Get<int64_t>(0);
  if (!total) return core::HttpOr(500, "failed to list albums", std::move(total.error()));
  auto rows = db_.Query(fmt::format("SELECT {}, (SELECT count(*) FROM photos p WHERE p.album_id = a.id) AS photo_count,"
                                    " {} AS cover_photo_ref FROM albums a WHERE {} ORDER BY a.updated_at DESC, a.id{}",
                                    model::Columns<model::Album>("a"), kCoverRef, where, PageClause(db_, page, limit)),
                        args);
  if (!rows) return core::HttpOr(500, "failed to list albums", std::move(rows.error()));
  boost::json::array data;
  for (const auto& row : *rows) {
    auto album = model::Scan<model::Album>(row);
    auto photoCount = row.Get<int64_t>("photo_count");
    auto cover = row.Get<std::optional<std::string>>("cover_photo_ref");
    if (!album || !photoCount || !cover) return core::HttpFail(500, "failed to list albums");
    boost::json::object o = model::ToJSON(*album);
    o["photo_count"] = *photoCount;
    if (*cover) o["cover_url"] = coverURL(cfg_.MediaURLSecret, *cover);
    data.emplace_back(std::move(o));
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}, {"total", *total}, {"page", page}, {"limit", limit}});
}

core::Result<void> AlbumHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto title = f.String("title");
  auto description = f.String("description");
  auto groupID = f.String("group_id");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (!title || title->empty()) return core::HttpFail(400, "title is required");
  if (!groupID || groupID->empty()) return core::HttpFail(400, "group_id is required");
  if (!IsID(*groupID)) return core::HttpFail(404, "group not found");
  if (auto r = middleware::RequireGroupMember(c, db_, *groupID); !r) return r;
  model::Album a;
  a.GroupID = *groupID;
  a.Title = *title;
  a.Description = description.value_or("");
  if (auto created = model::Create(db_, a); !created) {
    logging::Error("failed to create album", {{"error", created.error()}});
    return core::HttpFail(500, "failed to create album");
  }
  return c.JSON(201, model::ToJSON(a));
}

core::Result<void> AlbumHandler::Get(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  auto info = db_.QueryOne(
      "SELECT (SELECT count(*) FROM photos WHERE album_id = ?) AS photo_count,"
      " (SELECT id FROM photos WHERE id = ? AND album_id = ? AND thumbnail_key <> '') AS cover",
      album->ID, album->CoverPhotoID ? database::Value(*album->CoverPhotoID) : database::Value(nullptr), album->ID);
  if (!info) return core::HttpOr(500, "failed to load album", std::move(info.error()));
  auto photoCount = info->Get<int64_t>("photo_count");
  auto cover = info->Get<std::optional<std::string>>("cover");
  if (!photoCount || !cover) return core::HttpFail(500, "failed to load album");
  auto trips = model::Find<model::Trip>(
      db_, "id IN (SELECT trip_id FROM trip_albums WHERE album_id = ?)", {database::Value(album->ID)},
      "ORDER BY created_at, id");
  if (!trips) return core::HttpOr(500, "failed to load album", std::move(trips.error()));
  boost::json::object o;
  o["id"] = album->ID;
  o["title"] = album->Title;
  o["description"] = album->Description;
  o["cover_photo_id"] = album->CoverPhotoID ? boost::json::value(*album->CoverPhotoID) : nullptr;
  o["cover_url"] = coverURL(cfg_.MediaURLSecret, *cover);
  o["photo_count"] = *photoCount;
  o["trips"] = model::ToJSONArray(*trips);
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
  auto title = f.String("title");
  auto description = f.String("description");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  model::Assignments set{{"updated_at", database::Value(core::Time::FromSystem(now_()))}};
  if (title) set.emplace_back("title", database::Value(*title));
  if (description) set.emplace_back("description", database::Value(*description));
  auto n = model::UpdateColumns(db_, *album, set);
  if (!n) return core::HttpOr(500, "failed to update album", std::move(n.error()));
  auto stored = model::FindByID<model::Album>(db_, album->ID);
  if (!stored) return core::HttpFail(404, std::string(kAlbumNotFound));
  return c.JSON(200, model::ToJSON(*stored));
}

core::Result<void> AlbumHandler::Delete(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string user = middleware::UserID(c);
  auto done = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // Photos left with neither trip nor album still need an owner who sees them.
    if (!user.empty()) {
      if (auto r = tx.Exec("UPDATE photos SET user_id = ? WHERE album_id = ? AND user_id IS NULL", user, album->ID); !r) {
        return core::Fail(r.error());
      }
    }
    const char* statements[] = {"UPDATE photos SET album_id = NULL WHERE album_id = ?",
                                "DELETE FROM trip_albums WHERE album_id = ?", "DELETE FROM albums WHERE id = ?"};
    for (const char* sql : statements) {
      if (auto r = tx.Exec(sql, album->ID); !r) return core::Fail(r.error());
    }
    return {};
  });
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
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  database::Value cover(nullptr);
  if (photoID && !photoID->empty()) {
    // Only a photo of this album: a cover is handed out as a signed link.
    if (!IsID(*photoID)) return core::HttpFail(404, "photo not found in this album");
    auto row = db_.QueryOne("SELECT count(*) FROM photos WHERE id = ? AND album_id = ?", *photoID, album->ID);
    if (!row) return core::HttpOr(500, "failed to update cover", std::move(row.error()));
    if (row->Get<int64_t>(0).value_or(0) == 0) return core::HttpFail(404, "photo not found in this album");
    cover = database::Value(*photoID);
  }
  auto n = model::UpdateColumns(db_, *album,
                                {{"cover_photo_id", cover}, {"updated_at", database::Value(core::Time::FromSystem(now_()))}});
  if (!n) return core::HttpOr(500, "failed to update cover", std::move(n.error()));
  return c.JSON(200, boost::json::object{{"message", "cover updated"}});
}

core::Result<void> AlbumHandler::ListPhotos(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  auto answer = photos::PhotoListAnswer(db_, cfg_.MediaURLSecret, "", "p.album_id = ?", {database::Value(album->ID)},
                                        QueryInt(c, "page", 1), QueryInt(c, "limit", 50));
  if (!answer) return core::HttpOr(500, "failed to list photos", std::move(answer.error()));
  return c.JSON(200, *answer);
}

core::Result<void> AlbumHandler::AddPhotos(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  database::List ids;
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
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  if (ids.items.empty()) return c.JSON(200, boost::json::object{{"updated", 0}});
  std::string user = middleware::UserID(c);
  auto n = db_.Exec(fmt::format("UPDATE photos SET album_id = ? WHERE id IN ? AND COALESCE("
                                "(SELECT t.group_id FROM trips t WHERE t.id = photos.trip_id),"
                                " (SELECT al.group_id FROM albums al WHERE al.id = photos.album_id)) {}",
                                kInMyGroups),
                    album->ID, ids, user);
  if (!n) return core::HttpOr(500, "failed to add photos", std::move(n.error()));
  return c.JSON(200, boost::json::object{{"updated", *n}});
}

core::Result<void> AlbumHandler::Upload(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  return photos::UploadPhoto(c, db_, cfg_, photos_, photos::UploadTarget{.tripID = "", .albumID = album->ID});
}

core::Result<void> AlbumHandler::RemovePhoto(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string photoID = c.Param("photoId");
  if (!IsID(photoID)) return core::HttpFail(404, "photo not found in this album");
  auto n = db_.Exec("UPDATE photos SET album_id = NULL WHERE id = ? AND album_id = ?", photoID, album->ID);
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
  if (!album->GroupID || !trip->GroupID || *album->GroupID != *trip->GroupID) {
    return core::HttpFail(403, "trip and album must belong to the same group to link");
  }
  model::TripAlbum link{.TripID = *tripID, .AlbumID = album->ID};
  auto created = model::CreateMany(db_, std::span(&link, 1), database::OnConflict::Ignore());
  if (!created) return core::HttpOr(500, "failed to link trip", std::move(created.error()));
  if (*created == 0) return core::HttpFail(409, "trip already linked");
  return c.JSON(201, boost::json::object{{"trip_id", link.TripID}, {"album_id", link.AlbumID}});
}

core::Result<void> AlbumHandler::UnlinkTrip(http::Context& c) const {
  auto album = inScope(c);
  if (!album) return std::unexpected(std::move(album.error()));
  std::string tripID = c.Param("tripId");
  if (!IsID(tripID)) return core::HttpFail(404, "link not found");
  auto n = db_.Exec("DELETE FROM trip_albums WHERE trip_id = ? AND album_id = ?", tripID, album->ID);
  if (!n) return core::HttpOr(500, "failed to unlink trip", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, "link not found");
  return c.NoContent(204);
}

}  // namespace areas::albums
