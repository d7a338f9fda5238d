/*
 * Turns "a user sees the places of the groups they belong to" into a reusable SQL condition and
 * three checks that run it against the database. Each check answers "not visible", without
 * querying, for an empty user or place id.
 */
#include "service/place_scope.h"

namespace service {

PlaceScope PlaceScopeSQL(std::string_view userID, std::string_view column) {
  // NULL rather than "": no row matches either way, and PostgreSQL would
  // refuse to compare a uuid column with an empty text.
  database::Value user = userID.empty() ? database::Value() : database::Value(userID);
  // The caller binds this placeholder from args after any earlier placeholders of its own. Passing
  // "p.group_id" as column scopes an aliased table.
  return {std::string(column) + " IN (SELECT group_id FROM group_members WHERE user_id = ?)", {std::move(user)}};
}

bool PlaceVisibleTo(const database::Handle& db, std::string_view userID, const std::optional<std::string>& groupID) {
  if (!groupID || groupID->empty() || userID.empty()) return false;
  // A failed query yields false, so a database error hides the place rather than showing it.
  auto row = db.QueryOne("SELECT COUNT(*) FROM group_members WHERE group_id = ? AND user_id = ?", *groupID, userID);
  if (!row) return false;
  auto n = row->Get<std::int64_t>(0);
  return n && *n > 0;
}

core::Result<std::unordered_set<std::string>> AllowedPlaceIDs(const database::Handle& db, std::string_view userID) {
  std::unordered_set<std::string> ids;
  // For an empty user no query runs, and the result is an empty set rather than an error.
  if (userID.empty()) return ids;
  auto scope = PlaceScopeSQL(userID);
  auto rows = db.Query("SELECT id FROM places WHERE deleted_at IS NULL AND " + scope.sql, scope.args);
  if (!rows) return core::Wrapped("load visible places", std::move(rows.error()));
  for (const auto& row : *rows) {
    auto id = row.Get<std::string>(0);
    // One undecodable id fails the whole load rather than returning a partial set.
    if (!id) return core::Wrapped("load visible places", std::move(id.error()));
    ids.insert(std::move(*id));
  }
  return ids;
}

bool PlaceVisibleByID(const database::Handle& db, std::string_view userID, std::string_view placeID) {
  if (placeID.empty() || userID.empty()) return false;
  auto row = db.QueryOne("SELECT group_id FROM places WHERE id = ? AND deleted_at IS NULL", placeID);
  if (!row) return false;
  auto group = row->Get<std::optional<std::string>>(0);
  if (!group) return false;
  // A soft-deleted or unknown place already returned false above. A NULL group_id arrives as an
  // empty optional, which PlaceVisibleTo refuses.
  return PlaceVisibleTo(db, userID, *group);
}

}  // namespace service
