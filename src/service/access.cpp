#include "service/access.h"

namespace service {

SubQuery UserGroupIDs(std::string_view userID) {
  return {"SELECT group_id FROM group_members WHERE user_id = ?", {database::Value(userID)}};
}

std::string TripRole(const database::Handle& db, std::string_view userID, std::string_view tripID) {
  // No row can match an empty id; asking would only fail on PostgreSQL's uuid columns.
  if (userID.empty() || tripID.empty()) return std::string(kTripRoleNone);
  // One round trip: the explicit membership row, and whether the live trip
  // belongs to one of the user's groups. A membership row of a deleted trip
  // opens nothing: the trip is gone for everyone.
  auto groups = UserGroupIDs(userID);
  auto row = db.QueryOne(
      "SELECT (SELECT tm.role FROM trip_members tm JOIN trips t ON t.id = tm.trip_id"
      " WHERE tm.trip_id = ? AND tm.user_id = ? AND t.deleted_at IS NULL),"
      " (SELECT COUNT(*) FROM trips WHERE id = ? AND deleted_at IS NULL AND group_id IS NOT NULL"
      " AND group_id IN (" + groups.sql + "))",
      tripID, userID, tripID, groups.args[0]);
  if (!row) return std::string(kTripRoleNone);
  auto memberRole = row->Get<std::optional<std::string>>(0);
  if (memberRole && *memberRole) {
    return std::string(**memberRole == kTripRoleEditor ? kTripRoleEditor : kTripRoleViewer);
  }
  auto viaGroup = row->Get<std::int64_t>(1);
  if (memberRole && viaGroup && *viaGroup > 0) return std::string(kTripRoleEditor);
  return std::string(kTripRoleNone);
}

bool IsGroupMember(const database::Handle& db, std::string_view groupID, std::string_view userID) {
  if (userID.empty() || groupID.empty()) return false;
  return db.QueryOne("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?", groupID, userID).has_value();
}

}  // namespace service
