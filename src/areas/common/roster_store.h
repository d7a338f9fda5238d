// The member lists of trips and groups, a read both areas share: one query
// shape, written as JSON rows {id, user_id, name, email, role, created_at}
// ordered by joining time.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"

namespace areas {

enum class Roster { Trip, Group };

// Appends the roster of the trip or group `id` as a JSON array.
core::Result<void> AppendRosterJSON(const database::Handle& db, Roster roster, std::string_view id, std::string& out);

}  // namespace areas
