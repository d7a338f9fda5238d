/*
 * SQL reads and writes for places: the paged list with filters and text search, per-country
 * counts, places with no country, single and batch loads, duplicate lookups, the box search,
 * reference counts and ratings. Conditions are built with Where, which adds each clause to the SQL
 * and appends its arguments in the same order, so the placeholders line up. Reads that show a
 * caller's places add service::PlaceScopeSQL. A rating is replaced inside a transaction that first
 * removes the user's old one with DeleteRatings.
 */
#include "areas/places/store.h"

#include <fmt/format.h>

#include <algorithm>

#include "areas/common/fields.h"
#include "areas/places/text_index.h"
#include "core/text.h"
#include "service/places.h"

namespace areas::places {
namespace {

// The single-place read's columns.
constexpr std::string_view kColumns =
    "id, name, category, country, city, address, notes, metadata, status, source, google_maps_url, "
    "google_place_id, photo_url, rating, lat, lng, group_id, created_at, updated_at";
// A NULL status counts as active.
constexpr std::string_view kActive = "(status = 'active' OR status IS NULL)";
constexpr std::string_view kRated = "rated";

// A WHERE clause built in order, with its arguments.
struct Where {
  // Empty until the first And, so a Where without calls adds nothing to a query.
  std::string sql;
  // Kept in the order the "?" marks appear in sql.
  model::Args args;

  // The first call adds "WHERE ", and later calls add " AND ". Values must list the cond's "?"
  // values in order, and calls must follow the order of the final SQL.
  void And(std::string_view cond, std::initializer_list<database::Value> values = {}) {
    sql += sql.empty() ? "WHERE " : " AND ";
    sql += cond;
    args.insert(args.end(), values);
  }
  // The scope's SQL and its arguments go in together, so its placeholders stay paired with its
  // values.
  void And(const service::PlaceScope& scope) {
    And(scope.sql);
    args.insert(args.end(), scope.args.begin(), scope.args.end());
  }
};

// A column that SQLite's planner must not pick an index for: without
// statistics it takes "deleted_at IS NULL" for a narrow lookup although
// that index holds every live row. A unary "+" hides the column from it;
// PostgreSQL plans by its statistics (and has no "+" for times or uuids).
std::string unindexed(const database::Handle& db, std::string_view column) {
  return db.IsPostgres() ? std::string(column) : fmt::format("+{}", column);
}

// On SQLite this gives "+deleted_at IS NULL", and on PostgreSQL "deleted_at IS NULL".
std::string liveRows(const database::Handle& db) { return unindexed(db, "deleted_at") + " IS NULL"; }

// tail follows the WHERE clause directly, for ORDER BY or LIMIT, and must begin with a space when
// given.
core::Result<std::vector<model::Place>> selectPlaces(const database::Handle& db, const Where& w, std::string_view tail) {
  auto rows = db.Query(fmt::format("SELECT {} FROM places {}{}", kColumns, w.sql, tail), w.args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return model::ScanAll<model::Place>(*rows);
}

// Folds only ASCII A to Z, and every other byte, UTF-8 included, passes unchanged.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Trims each comma-separated piece and drops the empty ones: "cafe, ,bar" gives {"cafe", "bar"},
// and "" or " , " gives an empty vector.
std::vector<std::string> SplitCategories(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view piece = core::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Puts a backslash before each "\", "%" and "_" to suit ESCAPE '\\': "50%_off" becomes
// "50\%\_off".
std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

core::Result<ListPage> List(const database::Handle& db, const TextIndex& index, std::string_view userID,
                            const ListFilter& f, std::int64_t page, std::int64_t limit) {
  Where w;
  w.And(liveRows(db));
  // With the archived flag set only archived places match, and otherwise active places or places
  // with no status.
  w.And(f.archived ? "status = 'archived'" : kActive);
  if (f.tripGroupID.empty()) {
    // A trip's group takes the place of the caller's scope, so rows are limited to that one group.
    w.And(service::PlaceScopeSQL(userID));
  } else {
    w.And("group_id = ?", {f.tripGroupID});
  }
  if (!f.categories.empty()) {
    database::List cats;
    for (const auto& cat : f.categories) cats.items.emplace_back(cat);
    w.And("category IN ?", {database::Value(std::move(cats))});
  }
  if (!f.country.empty()) w.And("country = ?", {f.country});
  if (!f.city.empty()) w.And("city = ?", {f.city});
  if (!f.groupID.empty()) w.And("group_id = ?", {f.groupID});
  // A q of only spaces means no search. "  Shop " gives the pattern "%shop%".
  if (std::string_view q = core::TrimSpace(f.q); !q.empty()) {
    std::string pattern = "%";
    pattern.append(EscapeLike(lowerASCII(q))).push_back('%');
    // The trigram table only narrows the rows: the LIKE below decides.
    if (std::optional<std::string> phrase; index.trigramTable && (phrase = TrigramPhrase(q))) {
      w.And("rowid IN (SELECT rowid FROM wk_places_text WHERE wk_places_text MATCH ?)", {std::move(*phrase)});
    }
    // A pattern given as "(? || '')" is one SQLite's planner does not read:
    // a bare "?" after LIKE has the statement prepared again for each value.
    w.And("(LOWER(name) LIKE (? || '') ESCAPE '\\' OR LOWER(COALESCE(address, '')) LIKE (? || '') ESCAPE '\\'"
          " OR LOWER(COALESCE(city, '')) LIKE (? || '') ESCAPE '\\' OR LOWER(COALESCE(notes, '')) LIKE (? || '') ESCAPE '\\')",
          {pattern, pattern, pattern, pattern});
  }
  // The page is picked on keys with the count of all matches beside it, so
  // the filter runs once and only the page's rows are read whole.
  std::string_view key = db.IsPostgres() ? "id" : "rowid";
  // The inner query takes only keys. COUNT(*) OVER () is computed before the page clause cuts the
  // rows, so each row carries the full match count. The outer join reads the page's rows whole,
  // and ORDER BY page.at restores newest first.
  auto rows = db.Query(fmt::format("SELECT {0}, page.total FROM (SELECT {1} AS k, created_at AS at, COUNT(*) OVER () AS total"
                                   " FROM places {2} ORDER BY created_at DESC{3}) page"
                                   " JOIN places ON places.{1} = page.k ORDER BY page.at DESC",
                                   kColumns, key, w.sql, areas::PageClause(db, page, limit)),
                       w.args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  ListPage out;
  if (rows->empty()) {
    // An empty first page with room on it means no matches; a page past
    // the end, or one of no rows, still reports how many there are.
    if (page <= 1 && limit != 0) return out;
    // An empty page carries no total column, so the same WHERE clause with the same arguments is
    // counted on its own.
    auto count = db.QueryOne("SELECT COUNT(*) FROM places " + w.sql, w.args);
    if (!count) return std::unexpected(std::move(count.error()));
    auto total = count->Get<std::int64_t>(0);
    if (!total) return std::unexpected(std::move(total.error()));
    out.total = *total;
    return out;
  }
  // Total is the last column, after kColumns, and has the same value on every row.
  auto total = (*rows)[0].Get<std::int64_t>((*rows)[0].ColumnCount() - 1);
  if (!total) return std::unexpected(std::move(total.error()));
  out.total = *total;
  auto items = model::ScanAll<model::Place>(*rows);
  if (!items) return std::unexpected(std::move(items.error()));
  out.items = std::move(*items);
  return out;
}

// Counts live active places per country and city in the caller's scope, leaving out those with an
// empty country. Countries are sorted by name and cities by count, largest first, and a NULL city
// becomes "".
core::Result<std::vector<FilterRow>> Filters(const database::Handle& db, std::string_view userID,
                                             std::string_view groupID) {
  Where w;
  w.And(liveRows(db));
  w.And(kActive);
  w.And("country != ''");
  w.And(service::PlaceScopeSQL(userID));
  if (!groupID.empty()) w.And("group_id = ?", {groupID});
  auto rows = db.Query("SELECT country, city, COUNT(*) AS count FROM places " + w.sql +
                           " GROUP BY country, city ORDER BY country, count DESC",
                       w.args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<FilterRow> out;
  for (const auto& row : *rows) {
    FilterRow r;
    std::optional<std::string> city;
    if (auto s = row.Scan(r.country, city, r.count); !s) return std::unexpected(std::move(s.error()));
    r.city = city.value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

// Any status counts here, archived included. The plain deleted_at test is used, not liveRows. lng
// != 0 skips places with no longitude, and created_at then id fixes the order.
core::Result<std::vector<Unlocated>> UnlocatedPlaces(const database::Handle& db, std::string_view userID) {
  Where w;
  w.And("deleted_at IS NULL");
  w.And("(country = '' OR country IS NULL)");
  w.And("lng != 0");
  w.And(service::PlaceScopeSQL(userID));
  auto rows = db.Query("SELECT id, lat, lng FROM places " + w.sql + " ORDER BY created_at, id", w.args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Unlocated> out;
  for (const auto& row : *rows) {
    Unlocated u;
    if (auto r = row.Scan(u.id, u.lat, u.lng); !r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(u));
  }
  return out;
}

core::Result<model::Place> Load(const database::Handle& db, std::string_view id) {
  // Deleted rows are never returned, whatever their status.
  auto row = db.QueryOne(fmt::format("SELECT {} FROM places WHERE id = ? AND deleted_at IS NULL", kColumns), id);
  if (!row) return std::unexpected(std::move(row.error()));
  return model::Scan<model::Place>(*row);
}

core::Result<model::Place> FindByGooglePlaceID(const database::Handle& db, std::string_view groupID,
                                               std::string_view googlePlaceID) {
  // No status condition, so an archived place is found as well. With duplicates, ORDER BY id picks
  // the same row every time.
  auto row = db.QueryOne(fmt::format("SELECT {} FROM places WHERE {} AND group_id = ? AND "
                                     "google_place_id = ? ORDER BY id LIMIT 1",
                                     kColumns, liveRows(db)),
                         groupID, googlePlaceID);
  if (!row) return std::unexpected(std::move(row.error()));
  return model::Scan<model::Place>(*row);
}

core::Result<model::Place> FindByNameAndPosition(const database::Handle& db, std::string_view groupID,
                                                 std::string_view name, double lat, double lng) {
  // name, lat and lng must match exactly, which makes this an exact-double test on the
  // coordinates.
  auto row = db.QueryOne(fmt::format("SELECT {} FROM places WHERE {} AND group_id = ? AND name = ? AND lat = ? AND "
                                     "lng = ? ORDER BY id LIMIT 1",
                                     kColumns, liveRows(db)),
                         groupID, name, lat, lng);
  if (!row) return std::unexpected(std::move(row.error()));
  return model::Scan<model::Place>(*row);
}

// Ids that fail IsID are dropped and ids with no live row are absent. Rows come back in statement
// order, not in the order of ids: 2500 ids make three statements of 1000, 1000 and 500.
core::Result<std::vector<model::Place>> LoadMany(const database::Handle& db, const std::vector<std::string>& ids) {
  // In parts, to stay below both engines' limits on statement parameters.
  constexpr size_t kIDsPerStatement = 1000;
  std::vector<model::Place> out;
  for (size_t at = 0; at < ids.size(); at += kIDsPerStatement) {
    std::vector<std::string> part;
    for (size_t i = at; i < std::min(ids.size(), at + kIDsPerStatement); ++i) {
      if (IsID(ids[i])) part.push_back(ids[i]);
    }
    if (part.empty()) continue;
    Where w;
    w.And("id IN ?", {database::ListOf(part)});
    w.And(liveRows(db));
    auto found = selectPlaces(db, w, "");
    if (!found) return std::unexpected(std::move(found.error()));
    std::ranges::move(*found, std::back_inserter(out));
  }
  return out;
}

core::Result<std::vector<model::Place>> InBox(const database::Handle& db, const geo::Box& box, std::string_view userID,
                                              std::string_view groupID, std::optional<std::int64_t> limit,
                                              bool skipUnpositioned) {
  Where w;
  // The caller's groups first, then the box within each (wk_places_group_position).
  w.And(service::PlaceScopeSQL(userID));
  if (!groupID.empty()) w.And("group_id = ?", {groupID});
  // BETWEEN includes both ends. When the minimum is above the maximum it matches nothing.
  w.And("lat BETWEEN ? AND ? AND lng BETWEEN ? AND ?", {box.minLat, box.maxLat, box.minLng, box.maxLng});
  // A place at exactly (0, 0) counts as having no position.
  if (skipUnpositioned) w.And("NOT (lat = 0 AND lng = 0)");
  w.And(liveRows(db));
  w.And(kActive);
  // The order a walk of the box by position gives, whichever index is
  // used, so a limit keeps the same rows.
  std::string order = fmt::format(" ORDER BY lat, lng, {}", db.IsPostgres() ? "id" : "rowid");
  // Without a limit every matching row is returned.
  if (limit) order += fmt::format(" LIMIT {}", *limit);
  return selectPlaces(db, w, order);
}

// Only stops on trips that are not deleted count. refs counts each stop once. A stop that uses the
// place as stop and as departure adds 1 to refs, 1 to stops and 1 to access. The id is bound six
// times, once per "?".
core::Result<References> CountReferences(const database::Handle& db, std::string_view placeID) {
  std::string id(placeID);
  auto row = db.QueryOne(
      "SELECT COUNT(*),"
      " COALESCE(SUM(CASE WHEN st.place_id = ? THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN st.arrival_place_id = ? OR st.departure_place_id = ? THEN 1 ELSE 0 END), 0)"
      " FROM trip_stops st JOIN trips t ON t.id = st.trip_id AND t.deleted_at IS NULL"
      " WHERE st.place_id = ? OR st.arrival_place_id = ? OR st.departure_place_id = ?",
      id, id, id, id, id, id);
  if (!row) return core::Wrapped("count trip references", std::move(row.error()));
  References r;
  if (auto s = row->Scan(r.refs, r.stops, r.access); !s) return core::Wrapped("count trip references", std::move(s.error()));
  // Photos are counted whatever their trip, deleted trips included.
  auto photos = db.QueryOne("SELECT COUNT(*) FROM photos WHERE place_id = ?", id);
  if (!photos) return core::Wrapped("count photos", std::move(photos.error()));
  if (auto s = photos->Scan(r.photos); !s) return core::Wrapped("count photos", std::move(s.error()));
  return r;
}

core::Result<std::vector<model::PlaceInteraction>> Reactions(const database::Handle& db, std::string_view placeID) {
  return model::Find<model::PlaceInteraction>(db, "place_id = ?", {database::Value(placeID)});
}

core::Result<model::PlaceInteraction> ReplaceRating(const database::Db& db, const std::string& userID,
                                                    const std::string& placeID, std::int64_t rating) {
  // Delete and insert run in one transaction. Only PostgreSQL first locks the place row FOR
  // UPDATE, so concurrent raters of the same place wait their turn and just one row remains.
  return db.Transaction([&](database::Tx& tx) -> core::Result<model::PlaceInteraction> {
    if (tx.IsPostgres()) {
      if (auto r = tx.Query("SELECT id FROM places WHERE id = ? FOR UPDATE", placeID); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // The old rating is removed and a new row is created, not updated, so the returned row is
    // always the new one.
    if (auto n = DeleteRatings(tx, userID, placeID); !n) return std::unexpected(std::move(n.error()));
    model::PlaceInteraction row;
    row.UserID = userID;
    row.PlaceID = placeID;
    row.Type = std::string(kRated);
    row.Rating = rating;
    if (auto r = model::Create(tx, row); !r) return std::unexpected(std::move(r.error()));
    return row;
  });
}

// Removes only "rated" rows of this user on this place and gives the number deleted, which is 0
// when there were none.
core::Result<std::int64_t> DeleteRatings(const database::Handle& db, std::string_view userID,
                                         std::string_view placeID) {
  return db.Exec("DELETE FROM place_interactions WHERE user_id = ? AND place_id = ? AND type = ?", userID, placeID,
                 kRated);
}


}  // namespace areas::places
