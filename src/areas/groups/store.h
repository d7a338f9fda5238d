// The groups area's SQL: rosters, the group lists and the chat.
#pragma once

#include <string>
#include <string_view>

#include "areas/common/json_rows.h"
#include "core/error.h"
#include "database/database.h"
#include "service/groups.h"

namespace areas::groups {

using service::kRosterOwner;
// The chat shows this many of the newest messages.
inline constexpr int kMessagePage = 100;

// The caller's groups with their member count and whether the caller owns them.
inline constexpr JsonColumn kOwnGroupsColumns[] = {
    {"id", "g.id", Cell::Text},
    {"name", "g.name", Cell::Text},
    {"created_by", "g.created_by", Cell::Text},
    {"created_at", "g.created_at", Cell::Time},
    {"member_count", "COUNT(gm_all.id)", Cell::Int},
    {"is_owner", "MAX(CASE WHEN gm_all.user_id = ? AND gm_all.role = ? THEN 1 ELSE 0 END)", Cell::Bool},
};
// Every group with its owner's name, for administrators.
inline constexpr JsonColumn kAllGroupsColumns[] = {
    {"id", "g.id", Cell::Text},
    {"name", "g.name", Cell::Text},
    {"owner_name", "CASE WHEN u.name = '' THEN u.email ELSE u.name END", Cell::Text},
    {"member_count", "COUNT(gm.id)", Cell::Int},
    {"created_at", "g.created_at", Cell::Time},
};
inline constexpr JsonColumn kMessageColumns[] = {
    {"id", "id", Cell::Text},
    {"user_id", "user_id", Cell::Text},
    {"user_name", "user_name", Cell::Text},
    {"content", "content", Cell::Text},
    {"created_at", "created_at", Cell::Time},
};

// Whether the user owns the group's roster; a failed lookup counts as no.
bool IsRosterOwner(const database::Handle& db, std::string_view groupID, std::string_view userID);

core::Result<database::Rows> OwnGroups(const database::Handle& db, const std::string& userID);
core::Result<database::Rows> AllGroups(const database::Handle& db);
// The newest kMessagePage messages of the group, oldest first.
core::Result<database::Rows> NewestMessages(const database::Handle& db, std::string_view groupID);

}  // namespace areas::groups
