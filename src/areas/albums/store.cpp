/*
 * SQL reads for the albums handler. Queries that must respect access narrow albums to the caller's
 * groups with the kInMyGroups subquery, which binds the user id. List counts and pages albums,
 * adding each one's photo count and a computed cover. Summarise gives the count and cover for one
 * album, while LinkedTrips and HoldsPhoto answer single lookups. Database errors are passed up
 * unchanged.
 */
#include "areas/albums/store.h"

#include <fmt/format.h>

#include "areas/common/fields.h"

namespace areas::albums {
namespace {

// Takes one bound user id. Because the subquery comes first in each WHERE clause, callers bind the
// user id before any other value.
constexpr std::string_view kInMyGroups = "IN (SELECT group_id FROM group_members WHERE user_id = ?)";

// The cover a list shows: the chosen photo when it is still in the album
// and has a thumbnail, else (none chosen) the album's first photo that has one.
constexpr std::string_view kCoverRef =
    "CASE WHEN a.cover_photo_id IS NOT NULL THEN"
    " (SELECT cp.id FROM photos cp WHERE cp.id = a.cover_photo_id AND cp.album_id = a.id AND cp.thumbnail_key <> '')"
    " ELSE (SELECT fp.id FROM photos fp WHERE fp.album_id = a.id AND fp.thumbnail_key <> ''"
    " ORDER BY fp.created_at, fp.id LIMIT 1) END";

}  // namespace

core::Result<std::optional<model::Album>> FindInScope(const database::Handle& db, std::string_view albumID,
                                                      std::string_view userID) {
  // The user id binds first because kInMyGroups appears in the text before "id = ?".
  auto albums = model::Find<model::Album>(db, fmt::format("group_id {} AND id = ?", kInMyGroups),
                                          {database::Value(userID), database::Value(albumID)});
  if (!albums) return std::unexpected(std::move(albums.error()));
  // An absent album and one in another group both give an empty optional, not an error.
  if (albums->empty()) return std::nullopt;
  return std::move(albums->front());
}

core::Result<ListPage> List(const database::Handle& db, std::string_view userID, const std::string& groupID,
                            std::int64_t page, std::int64_t limit) {
  std::string where = fmt::format("a.group_id {}", kInMyGroups);
  model::Args args{database::Value(userID)};
  if (!groupID.empty()) {
    // Not an id: no album can match (and the column would refuse the text).
    where += IsID(groupID) ? " AND a.group_id = ?" : " AND 1 = 0";
    if (IsID(groupID)) args.emplace_back(groupID);
  }
  // The count and the page query share the same where clause and arguments. The paging clause adds
  // no parameters.
  auto count = db.QueryOne("SELECT count(*) FROM albums a WHERE " + where, args);
  if (!count) return std::unexpected(std::move(count.error()));
  ListPage out;
  if (auto r = count->Scan(out.total); !r) return std::unexpected(std::move(r.error()));
  // Ordered by most recently updated first, with id breaking ties so equal timestamps keep a fixed
  // order across pages.
  auto rows = db.Query(fmt::format("SELECT {}, (SELECT count(*) FROM photos p WHERE p.album_id = a.id) AS photo_count,"
                                   " {} AS cover_photo_ref FROM albums a WHERE {} ORDER BY a.updated_at DESC, a.id{}",
                                   model::Columns<model::Album>("a"), kCoverRef, where, PageClause(db, page, limit)),
                       args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    auto album = model::Scan<model::Album>(row);
    if (!album) return std::unexpected(std::move(album.error()));
    auto photoCount = row.Get<std::int64_t>("photo_count");
    if (!photoCount) return std::unexpected(std::move(photoCount.error()));
    auto cover = row.Get<std::optional<std::string>>("cover_photo_ref");
    if (!cover) return std::unexpected(std::move(cover.error()));
    out.items.push_back({std::move(*album), *photoCount, std::move(*cover)});
  }
  return out;
}

core::Result<Summary> Summarise(const database::Handle& db, const model::Album& album) {
  // Three placeholders, bound in order: album id, cover id or null, album id. With no cover
  // chosen, "id = NULL" matches no row and cover is null. Unlike List, there is no fallback to the
  // album's first photo.
  auto info = db.QueryOne(
      "SELECT (SELECT count(*) FROM photos WHERE album_id = ?) AS photo_count,"
      " (SELECT id FROM photos WHERE id = ? AND album_id = ? AND thumbnail_key <> '') AS cover",
      album.ID, album.CoverPhotoID ? database::Value(*album.CoverPhotoID) : database::Value(nullptr), album.ID);
  if (!info) return std::unexpected(std::move(info.error()));
  Summary out;
  if (auto r = info->Scan(out.photoCount, out.coverPhotoID); !r) return std::unexpected(std::move(r.error()));
  return out;
}

core::Result<std::vector<model::Trip>> LinkedTrips(const database::Handle& db, std::string_view albumID) {
  return model::Find<model::Trip>(db, "id IN (SELECT trip_id FROM trip_albums WHERE album_id = ?)",
                                  {database::Value(albumID)}, "ORDER BY created_at, id");
}

core::Result<bool> HoldsPhoto(const database::Handle& db, std::string_view albumID, std::string_view photoID) {
  auto row = db.QueryOne("SELECT count(*) FROM photos WHERE id = ? AND album_id = ?", photoID, albumID);
  if (!row) return std::unexpected(std::move(row.error()));
  auto n = row->Get<std::int64_t>(0);
  if (!n) return std::unexpected(std::move(n.error()));
  // Any count above zero means the photo is in the album.
  return *n > 0;
}

}  // namespace areas::albums
