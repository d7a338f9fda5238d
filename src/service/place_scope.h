// Which places a user may see: those of the groups the user belongs to.
// Nothing else opens a place — not the admin role, not having made it — and
// a place without a group is seen by nobody. The one widening lives in the
// places area: an editor of a trip lists and saves the places of that trip's
// group by naming the trip. The forms below all say the same thing; use the
// one that fits the query at hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "database/database.h"

namespace service {

// A condition on a places row, to AND into a WHERE clause.
struct PlaceScope {
  std::string sql;  // "group_id IN (SELECT group_id FROM group_members WHERE user_id = ?)"
  std::vector<database::Value> args;
};

// The scope as SQL. `column` names the place's group column (with an alias
// when the query needs one). An empty user matches nothing.
PlaceScope PlaceScopeSQL(std::string_view userID, std::string_view column = "group_id");

// Whether the user belongs to the place's group; false without a group or
// a user, and when the check cannot be made.
bool PlaceVisibleTo(const database::Handle& db, std::string_view userID, const std::optional<std::string>& groupID);

// The ids of every live place the user may see, in one query.
core::Result<std::unordered_set<std::string>> AllowedPlaceIDs(const database::Handle& db, std::string_view userID);

// Whether a live place (any status) with that id exists and the user may see it.
bool PlaceVisibleByID(const database::Handle& db, std::string_view userID, std::string_view placeID);

}  // namespace service
