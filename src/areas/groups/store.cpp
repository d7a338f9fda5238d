/*
 * SQL for the groups area: the roster-owner check, the caller's and all groups lists, and the
 * newest page of chat. Each list query is built once into a function-local static from the column
 * tables in store.h. Bound arguments must follow the order in which the ? placeholders appear in
 * the finished text.
 */
#include "areas/groups/store.h"

#include "model/model.h"

namespace areas::groups {

bool IsRosterOwner(const database::Handle& db, std::string_view groupID, std::string_view userID) {
  // An empty user id asks nothing: PostgreSQL would refuse "" as a uuid.
  if (userID.empty() || groupID.empty()) return false;
  // Counts owner-role rows for this pair; a failed count reads as not owner.
  auto n = model::Count<model::GroupMember>(
      db, "group_id = ? AND user_id = ? AND role = ?",
      {database::Value(groupID), database::Value(userID), database::Value(kRosterOwner)});
  return n && *n > 0;
}

core::Result<database::Rows> OwnGroups(const database::Handle& db, const std::string& userID) {
  static const std::string sql = "SELECT " + SelectList(kOwnGroupsColumns) +
                                 " FROM groups g"
                                 " JOIN group_members gm_mine ON gm_mine.group_id = g.id AND gm_mine.user_id = ?"
                                 " LEFT JOIN group_members gm_all ON gm_all.group_id = g.id"
                                 " GROUP BY g.id, g.name, g.created_by, g.created_at ORDER BY g.created_at";
  // The SELECT list comes first, so its is_owner expression takes the first two arguments (user,
  // owner role), and the gm_mine join takes the third. The gm_mine join keeps only the caller's
  // groups, while gm_all counts every member.
  return db.Query(sql, userID, kRosterOwner, userID);
}

core::Result<database::Rows> AllGroups(const database::Handle& db) {
  static const std::string sql = "SELECT " + SelectList(kAllGroupsColumns) +
                                 " FROM groups g JOIN users u ON u.id = g.created_by"
                                 " LEFT JOIN group_members gm ON gm.group_id = g.id"
                                 " GROUP BY g.id, g.name, u.name, u.email, g.created_at ORDER BY g.created_at";
  return db.Query(sql);
}

core::Result<database::Rows> NewestMessages(const database::Handle& db, std::string_view groupID) {
  // The inner query takes the newest kMessagePage rows by descending time, and the outer query
  // turns them ascending. With 150 messages this returns 51..150.
  static const std::string sql = "SELECT " + SelectList(kMessageColumns) +
                                 " FROM ("
                                 "SELECT gmsg.id, gmsg.user_id,"
                                 " CASE WHEN u.name = '' THEN u.email ELSE u.name END AS user_name,"
                                 " gmsg.content, gmsg.created_at"
                                 " FROM group_messages gmsg JOIN users u ON u.id = gmsg.user_id WHERE gmsg.group_id = ?"
                                 " ORDER BY gmsg.created_at DESC LIMIT ?) newest ORDER BY created_at ASC";
  return db.Query(sql, groupID, kMessagePage);
}

}  // namespace areas::groups
