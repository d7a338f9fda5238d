#include "service/groups.h"

#include <vector>

#include "core/time.h"

namespace service {

core::Result<void> DeleteGroup(const database::Handle& tx, const std::string& groupID,
                                      const std::string& callerID) {
  // An unknown id (and, on PostgreSQL, one that is no uuid) is a missing group.
  if (!tx.QueryOne("SELECT 1 FROM groups WHERE id = ?", groupID)) return core::HttpFail(404, "group not found");
  const database::Value group(groupID), now(core::Time::Now());
  const std::string albums = "SELECT id FROM albums WHERE group_id = ?";
  struct Step {
    std::string sql;
    std::vector<database::Value> args;
  };
  std::vector<Step> steps{
      {"UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {now, group}},
      {"UPDATE places SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {now, group}},
  };
  // Albums go for real, as deleting one album does: their photos stay (with
  // an owner), their trip links go (the links' foreign key would refuse).
  if (!callerID.empty()) {
    steps.push_back({"UPDATE photos SET user_id = ? WHERE user_id IS NULL AND album_id IN (" + albums + ")",
                     {database::Value(callerID), group}});
  }
  steps.push_back({"UPDATE photos SET album_id = NULL WHERE album_id IN (" + albums + ")", {group}});
  steps.push_back({"DELETE FROM trip_albums WHERE album_id IN (" + albums + ")", {group}});
  steps.push_back({"DELETE FROM albums WHERE group_id = ?", {group}});
  steps.push_back({"DELETE FROM group_messages WHERE group_id = ?", {group}});
  steps.push_back({"DELETE FROM group_members WHERE group_id = ?", {group}});
  for (const auto& step : steps) {
    if (auto n = tx.Exec(step.sql, step.args); !n) return core::Wrapped("delete group", std::move(n.error()));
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
