/*
 * HTTP handlers for groups, their members and their messages. Each handler checks access first:
 * manage-users rights to create, roster ownership to change a group (with admins let through only
 * for deletion), and membership to read members or post and read messages. Bodies are read through
 * BodyFields, and writes go through the service layer. The list answers build their JSON by hand
 * inside a {"data": …} envelope and fall back to an empty array when the query or rendering fails.
 */
#include "areas/groups/group_handler.h"

#include "areas/common/fields.h"
#include "areas/common/json_rows.h"
#include "areas/common/roster_store.h"
#include "areas/groups/store.h"
#include "core/text.h"
#include "middleware/access.h"
#include "pairing/store.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "service/groups.h"

namespace areas::groups {
namespace {

// Measured on the trimmed content, in code points rather than bytes.
constexpr std::size_t kMaxMessageLength = 2000;  // code points, after trimming

// Outsiders learn nothing: refusal looks exactly like a missing group.
core::Result<void> requireRosterOwner(const http::Context& c, const database::Handle& db, std::string_view groupID,
                                      bool adminAllowed) {
  if (adminAllowed && middleware::IsAdmin(c)) return {};
  // Ownership is checked against the caller's own user ID. Without adminAllowed, even an admin
  // must own the roster.
  if (IsRosterOwner(db, groupID, middleware::UserID(c))) return {};
  return core::HttpFail(404, "group not found");
}

// The list endpoints answer an empty list rather than a database error.
core::Result<void> answerList(http::Context& c, const core::Result<database::Rows>& rows,
                              std::span<const JsonColumn> columns) {
  // This prefix is exactly 8 characters, the length the fallback cuts back to.
  std::string out = R"({"data":)";
  // Cutting back to the prefix drops any rows written before a failure, leaving a valid empty
  // list.
  if (!rows || !AppendRowsJSON(out, *rows, columns)) out.resize(8), out += "[]";
  out += '}';
  return c.RawJSON(200, std::move(out));
}

}  // namespace

core::Result<void> GroupHandler::Create(http::Context& c) const {
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "only admin or sharer can create groups");
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  std::string name(core::TrimSpace(f.String("name", Text::Line).value_or("")));
  // Field errors from Check come before the emptiness test, so a malformed name gets Check's
  // answer rather than "name is required".
  if (auto r = f.Check(); !r) return r;
  if (name.empty()) return core::HttpFail(400, "name is required");

  model::Group group{.Name = name, .CreatedBy = middleware::UserID(c)};
  // group is captured by reference, so the response serialises the group as CreateGroup left it.
  auto created = db_.Transaction([&](database::Tx& tx) { return service::CreateGroup(tx, group); });
  if (!created) return core::HttpFail(500, "failed to create group", std::move(created.error()));
  return c.JSON(201, model::ToJSON(group));
}

core::Result<void> GroupHandler::List(http::Context& c) const {
  // Only the exact value "1" asks for all groups.
  if (c.Query("all") == "1") {
    if (!middleware::IsAdmin(c)) return core::HttpFail(403, "admin only");
    return answerList(c, AllGroups(db_), kAllGroupsColumns);
  }
  return answerList(c, OwnGroups(db_, middleware::UserID(c)), kOwnGroupsColumns);
}

core::Result<void> GroupHandler::Delete(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/true); !r) return r;
  // Deletion and ending the share links run in one transaction, so an error in either fails the
  // whole call.
  auto deleted = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    if (auto r = service::DeleteGroup(tx, groupID, middleware::UserID(c)); !r) return r;
    // The group's trips are kept, marked deleted: their links end too.
    return pairing::EndGroupShareLinks(tx, groupID, core::Time::Now());
  });
  if (!deleted) return core::HttpOr(500, "failed to delete group", std::move(deleted.error()));
  return c.NoContent(204);
}

core::Result<void> GroupHandler::ListMembers(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  std::string out = R"({"data":)";
  // Same fallback as answerList: the partial output is cut back to the prefix, then an empty array
  // is added.
  if (!AppendRosterJSON(db_, Roster::Group, groupID, out)) out.resize(8), out += "[]";
  out += '}';
  return c.RawJSON(200, std::move(out));
}

core::Result<void> GroupHandler::AddMember(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/false); !r) return r;
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  std::string userID = f.String("user_id").value_or("");
  // Valid rejects a malformed body, such as a user_id of the wrong type, before the emptiness
  // test.
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  // Whitespace alone is rejected, but the untrimmed value is what gets looked up.
  if (core::TrimSpace(userID).empty()) return core::HttpFail(400, "user_id is required");

  // A value that is not in ID form is answered as a missing user without any query.
  if (!IsID(userID)) return core::HttpFail(404, "user not found");
  auto user = model::FindByID<model::User>(db_, userID);
  // Only a missing row becomes 404. Other database errors pass through unchanged.
  if (!user && user.error().Is(database::kNoRows)) return core::HttpFail(404, "user not found");
  if (!user) return core::Fail(user.error());
  if (!user->IsActive) return core::HttpFail(400, "can only add active, regular members");

  model::GroupMember member{.GroupID = groupID, .UserID = user->ID, .Role = "member"};
  // Any failed result from AddGroupMember is answered as a duplicate.
  if (!service::AddGroupMember(db_, member)) return core::HttpFail(409, "user already in group");
  return c.JSON(201, model::ToJSON(member));
}

core::Result<void> GroupHandler::RemoveMember(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = requireRosterOwner(c, db_, groupID, /*adminAllowed=*/false); !r) return r;
  // A bad userId is answered with "member not found".
  auto userID = IDParam(c, "userId", "member not found");
  if (!userID) return core::Fail(userID.error());
  auto n = service::RemoveGroupMember(db_, groupID, *userID);
  if (!n) return core::HttpFail(500, "failed to remove member", std::move(n.error()));
  // Zero rows removed means the user was not a member of this group.
  if (*n == 0) return core::HttpFail(404, "member not found");
  return c.NoContent(204);
}

core::Result<void> GroupHandler::ListMessages(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  return answerList(c, NewestMessages(db_, groupID), kMessageColumns);
}

core::Result<void> GroupHandler::CreateMessage(http::Context& c) const {
  std::string groupID = c.Param("id");
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  // Only the trimmed content is checked and stored.
  std::string content(core::TrimSpace(f.String("content").value_or("")));
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (content.empty()) return core::HttpFail(400, "content is required");
  // For example, 2000 multibyte characters pass even though they take more than 2000 bytes.
  if (core::CodePoints(content) > kMaxMessageLength) return core::HttpFail(400, "content too long (max 2000)");

  // The author is always the caller, never taken from the body.
  model::GroupMessage message{.GroupID = groupID, .UserID = middleware::UserID(c), .Content = std::move(content)};
  if (auto r = service::CreateGroupMessage(db_, message); !r) {
    return core::HttpFail(500, "failed to post message", std::move(r.error()));
  }
  return c.JSON(201, model::ToJSON(message));
}

}  // namespace areas::groups
