/*
 * Handles group creation, listing and deletion, the member roster and the group chat. Each handler
 * checks access before touching data. Members may read the roster and chat and post. Owners,
 * meaning those with an owner-role row in group_members, may add or remove members. Owners or
 * admins may delete, and a non-owner's refusal is a 404, so existence is not revealed. Creation
 * writes the group and its owner membership in one transaction; deletion clears everything hanging
 * on the group in another. List endpoints answer an empty list when the query fails.
 */
#include "handler/group_handler.h"

#include <vector>

#include "core/text.h"
#include "handler/io.h"
#include "handler/request_fields.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"

namespace handler {
namespace {

constexpr std::string_view kOwner = "owner";
// The error text in CreateMessage spells out 2000, so changing this limit means changing that text
// too.
constexpr std::size_t kMaxMessageLength = 2000;  // code points, after trimming
// The chat shows this many of the newest messages.
constexpr int kMessagePage = 100;

// An empty user id asks nothing: PostgreSQL would refuse "" as a uuid.
bool isRosterOwner(const database::Handle& db, std::string_view groupID, std::string_view userID) {
  if (userID.empty() || groupID.empty()) return false;
  auto n = model::Count<model::GroupMember>(db, "group_id = ? AND user_id = ? AND role = ?",
                                            {database::Value(groupID), database::Value(userID), database::Value(kOwner)});
  return n && *n > 0;  // a failed lookup counts as "not an owner"
}

// Outsiders learn nothing: refusal looks exactly like a missing group.
core::Result<void> requireRosterOwner(const http::Context& c, const database::Handle& db, std::string_view groupID,
                                      bool adminAllowed) {
  // Admins pass only where adminAllowed is set, which is Delete. AddMember and RemoveMember give
  // an admin who owns nothing the same 404.
  if (adminAllowed && middleware::IsAdmin(c)) return {};
  if (isRosterOwner(db, groupID, middleware::UserID(c))) return {};
  return core::HttpFail(404, "group not found");
}

// The list endpoints answer an empty list rather than a database error.
core::Result<void> answerList(http::Context& c, const core::Result<database::Rows>& rows,
                              std::initializer_list<ColType> types) {
  boost::json::array data;
  if (rows) {
    // The type list must follow the SELECT's column order. A conversion failure also yields an
    // empty list.
    if (auto json = RowsJSON(*rows, types)) data = std::move(*json);
  }
  return c.JSON(200, boost::json::object{{"data", std::move(data)}});
}

core::Result<database::Rows> ownGroups(const database::Handle& db, const std::string& userID) {
  // gm_mine keeps only groups the user belongs to, and gm_all counts every member. MAX over the
  // CASE gives 1 when any row is the user's owner row. A group of 3 where the user owns it gives
  // member_count 3 and is_owner 1. userID is bound twice, matching the placeholders.
  return db.Query(
      "SELECT g.id, g.name, g.created_by, g.created_at, COUNT(gm_all.id) AS member_count,"
      " MAX(CASE WHEN gm_all.user_id = ? AND gm_all.role = ? THEN 1 ELSE 0 END) AS is_owner"
      " FROM groups g"
      " JOIN group_members gm_mine ON gm_mine.group_id = g.id AND gm_mine.user_id = ?"
      " LEFT JOIN group_members gm_all ON gm_all.group_id = g.id"
      " GROUP BY g.id, g.name, g.created_by, g.created_at ORDER BY g.created_at",
      userID, kOwner, userID);
}

core::Result<database::Rows> allGroups(const database::Handle& db) {
  // owner_name names the creator from created_by, not a roster owner, and falls back to email when
  // the name is empty. Being an inner join, it lists only groups whose creator row exists.
  return db.Query(
      "SELECT g.id, g.name, CASE WHEN u.name = '' THEN u.email ELSE u.name END AS owner_name,"
      " COUNT(gm.id) AS member_count, g.created_at"
      " FROM groups g JOIN users u ON u.id = g.created_by"
      " LEFT JOIN group_members gm ON gm.group_id = g.id"
      " GROUP BY g.id, g.name, u.name, u.email, g.created_at ORDER BY g.created_at");
}

// Everything that hangs on the group, then the group itself; 404 when
// there is no such group. Runs inside the caller's transaction.
core::Result<void> deleteGroupCascade(const database::Handle& tx, const std::string& groupID,
                                      const std::string& callerID) {
  // An unknown id (and, on PostgreSQL, one that is no uuid) is a missing group.
  if (!tx.QueryOne("SELECT 1 FROM groups WHERE id = ?", groupID)) return core::HttpFail(404, "group not found");
  // now is taken once, so every row soft-deleted here gets the same timestamp.
  const database::Value group(groupID), now(core::Time::Now());
  const std::string albums = "SELECT id FROM albums WHERE group_id = ?";
  struct Step {
    std::string sql;
    std::vector<database::Value> args;
  };
  // Trips and places are only marked deleted, and rows already deleted keep their earlier time.
  std::vector<Step> steps{
      {"UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {now, group}},
      {"UPDATE places SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {now, group}},
  };
  // Albums go for real, as deleting one album does: their photos stay (with
  // an owner), their trip links go (the links' foreign key would refuse).
  if (!callerID.empty()) {
    // This must run before album_id is cleared below, because it finds photos by the albums they
    // belong to. Ownerless photos pass to the caller, and the step is skipped without one.
    steps.push_back({"UPDATE photos SET user_id = ? WHERE user_id IS NULL AND album_id IN (" + albums + ")",
                     {database::Value(callerID), group}});
  }
  steps.push_back({"UPDATE photos SET album_id = NULL WHERE album_id IN (" + albums + ")", {group}});
  steps.push_back({"DELETE FROM trip_albums WHERE album_id IN (" + albums + ")", {group}});
  steps.push_back({"DELETE FROM albums WHERE group_id = ?", {group}});
  steps.push_back({"DELETE FROM group_messages WHERE group_id = ?", {group}});
  steps.push_back({"DELETE FROM group_members WHERE group_id = ?", {group}});
  for (const auto& step : steps) {
    // The first failing step ends the cascade and returns its error to the transaction.
    if (auto n = tx.Exec(step.sql, step.args); !n) return core::Wrapped("delete group", std::move(n.error()));
  }
  auto gone = tx.Exec("DELETE FROM groups WHERE id = ?", groupID);
  if (!gone) return core::Wrapped("delete group", std::move(gone.error()));
  // Zero rows means the group vanished after the existence check.
  if (*gone == 0) return core::HttpFail(404, "group not found");
  return {};
}

}  // namespace

core::Result<void> GroupHandler::Create(http::Context& c) const {
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "only admin or sharer can create groups");
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  // Trimming makes a whitespace-only name count as empty.
  std::string name(core::TrimSpace(f.String("name").value_or("")));
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (name.empty()) return core::HttpFail(400, "name is required");

  model::Group group{.Name = name, .CreatedBy = middleware::UserID(c)};
  // The owner row uses group.ID, read after the group's own Create, and both inserts share one
  // transaction. This way the group and its owner membership are written together.
  auto created = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    if (auto r = model::Create(tx, group); !r) return r;
    model::GroupMember owner{.GroupID = group.ID, .UserID = group.CreatedBy, .Role = std::string(kOwner)};
    return model::Create(tx, owner);
  });
  if (!created) return core::HttpFail(500, "failed to create group");
  return c.JSON(201, model::ToJSON(group));
}

core::Result<void> GroupHandler::List(http::Context& c) const {
  // Only "1" asks for all groups; any other value lists the caller's own.
  if (c.Query("all") == "1") {
    if (!middleware::IsAdmin(c)) return core::HttpFail(403, "admin only");
    return answerList(c, allGroups(db_), {ColType::Text, ColType::Text, ColType::Text, ColType::Int, ColType::Time});
  }
  return answerList(c, ownGroups(db_, middleware::UserID(c)),
                    {ColType::Text, ColType::Text, ColType::Text, ColType::Time, ColType::Int, ColType::Bool});
}

core::Result<void> GroupHandler::Delete(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/true); !r) return r;
  auto deleted = db_.Transaction(
      [&](database::Tx& tx) { return deleteGroupCascade(tx, groupID, middleware::UserID(c)); });
  if (!deleted) {
    // A 404 from the cascade passes through as is; every other failure becomes a bare 500.
    if (deleted.error().Status() == 404) return deleted;
    return core::HttpFail(500, "failed to delete group");
  }
  return c.NoContent(204);
}

core::Result<void> GroupHandler::ListMembers(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  auto rows = db_.Query(
      "SELECT gm.id, gm.user_id, u.name, u.email, gm.role, gm.created_at"
      " FROM group_members gm JOIN users u ON u.id = gm.user_id WHERE gm.group_id = ? ORDER BY gm.created_at",
      groupID);
  return answerList(c, rows,
                    {ColType::Text, ColType::Text, ColType::Text, ColType::Text, ColType::Text, ColType::Time});
}

core::Result<void> GroupHandler::AddMember(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/false); !r) return r;
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  std::string userID = f.String("user_id").value_or("");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (core::TrimSpace(userID).empty()) return core::HttpFail(400, "user_id is required");

  // A malformed id is answered as not found before any query, so the database never sees it.
  if (!IsID(userID)) return core::HttpFail(404, "user not found");
  auto user = model::FindByID<model::User>(db_, userID);
  // A missing row becomes 404, while other lookup errors pass on unchanged.
  if (!user && user.error().Is(database::kNoRows)) return core::HttpFail(404, "user not found");
  if (!user) return core::Fail(user.error());
  if (!user->IsActive) return core::HttpFail(400, "can only add active, regular members");

  model::GroupMember member{.GroupID = groupID, .UserID = user->ID, .Role = "member"};
  // Any failure to insert is answered as 409.
  if (!model::Create(db_, member)) return core::HttpFail(409, "user already in group");
  return c.JSON(201, model::ToJSON(member));
}

core::Result<void> GroupHandler::RemoveMember(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/false); !r) return r;
  std::string userID = c.Param("userId");
  if (!IsID(userID)) return core::HttpFail(404, "member not found");
  auto n = db_.Exec("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", groupID, userID);
  if (!n) return core::HttpFail(500, "failed to remove member");
  // Zero rows deleted means the user was not in this group.
  if (*n == 0) return core::HttpFail(404, "member not found");
  return c.NoContent(204);
}

core::Result<void> GroupHandler::ListMessages(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  // The inner query takes the newest kMessagePage messages, and the outer one puts them oldest
  // first. With 250 messages, the chat shows numbers 151 to 250 in posting order.
  auto rows = db_.Query(
      "SELECT id, user_id, user_name, content, created_at FROM ("
      "SELECT gmsg.id, gmsg.user_id, CASE WHEN u.name = '' THEN u.email ELSE u.name END AS user_name,"
      " gmsg.content, gmsg.created_at"
      " FROM group_messages gmsg JOIN users u ON u.id = gmsg.user_id WHERE gmsg.group_id = ?"
      " ORDER BY gmsg.created_at DESC LIMIT ?) newest ORDER BY created_at ASC",
      groupID, kMessagePage);
  return answerList(c, rows, {ColType::Text, ColType::Text, ColType::Text, ColType::Text, ColType::Time});
}

core::Result<void> GroupHandler::CreateMessage(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  std::string content(core::TrimSpace(f.String("content").value_or("")));
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (content.empty()) return core::HttpFail(400, "content is required");
  if (core::CodePoints(content) > kMaxMessageLength) return core::HttpFail(400, "content too long (max 2000)");

  // The author comes from the authenticated caller, never from the body.
  model::GroupMessage message{.GroupID = groupID, .UserID = middleware::UserID(c), .Content = std::move(content)};
  if (!model::Create(db_, message)) return core::HttpFail(500, "failed to post message");
  return c.JSON(201, model::ToJSON(message));
}

}  // namespace handler
