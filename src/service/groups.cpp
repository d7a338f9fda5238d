#include "service/groups.h"

#include "core/time.h"
#include "service/albums.h"
#include "service/places.h"
#include "service/trips.h"

namespace service {

core::Result<void> DeleteGroup(const database::Handle& tx, const std::string& groupID,
                                      const std::string& callerID) {
  // An unknown id (and, on PostgreSQL, one that is no uuid) is a missing group.
  if (!tx.QueryOne("SELECT 1 FROM groups WHERE id = ?", groupID)) return core::HttpFail(404, "group not found");
  const core::Time now = core::Time::Now();
  // Each table through its owner, in this order: trips and places are marked
  // deleted; albums go for real, as deleting one album does (their photos
  // stay, with an owner; their trip links go); then the chat and the roster.
  core::Result<void> done = SoftDeleteGroupTrips(tx, groupID, now);
  if (done) done = SoftDeleteGroupPlaces(tx, groupID, now);
  if (done) done = DeleteGroupAlbums(tx, groupID, callerID);
  if (!done) return core::Wrapped("delete group", std::move(done.error()));
  for (const char* sql : {"DELETE FROM group_messages WHERE group_id = ?", "DELETE FROM group_members WHERE group_id = ?"}) {
    if (auto n = tx.Exec(sql, groupID); !n) return core::Wrapped("delete group", std::move(n.error()));
  }
  auto gone = tx.Exec("DELETE FROM groups WHERE id = ?", groupID);
  if (!gone) return core::Wrapped("delete group", std::move(gone.error()));
  if (*gone == 0) return core::HttpFail(404, "group not found");
  return {};
}

core::Result<void> CreateGroup(const database::Handle& db, model::Group& group) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    if (auto r = model::Create(tx, group); !r) return r;
    model::GroupMember owner{.GroupID = group.ID, .UserID = group.CreatedBy, .Role = std::string(kRosterOwner)};
    return model::Create(tx, owner);
  });
}

core::Result<void> AddGroupMember(const database::Handle& db, model::GroupMember& member) {
  return model::Create(db, member);
}

core::Result<std::int64_t> RemoveGroupMember(const database::Handle& db, std::string_view groupID,
                                             std::string_view userID) {
  return db.Exec("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", groupID, userID);
}

core::Result<void> CreateGroupMessage(const database::Handle& db, model::GroupMessage& message) {
  return model::Create(db, message);
}

}  // namespace service
