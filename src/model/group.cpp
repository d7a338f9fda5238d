/*
 * Declares the three group tables: groups, their members and their messages, each mapped field by
 * field to columns. Member and message rows name their group and user by uuid. Each fk(name,
 * column, table) turns into a named CONSTRAINT … FOREIGN KEY (column) REFERENCES table("id") in
 * the generated CREATE TABLE. So a member or message row can only point at an existing group and
 * user where the engine enforces keys.
 */
#include "model/group.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<Group>& Describe<Group>() {
  // created_by must name an existing users row. The empty braces are the index list, so the
  // foreign key goes in the argument after it.
  static const Entity<Group> e("groups",
                               {
                                   F(&Group::ID, id()),
                                   F(&Group::Name, Col("name", kText).NotNull()),
                                   F(&Group::CreatedBy, Col("created_by", kUuid).NotNull()),
                                   F(&Group::CreatedAt, Col("created_at", kTime)),
                               },
                               {}, {fk("fk_groups_creator", "created_by", "users")});
  return e;
}

template <>
const Entity<GroupMember>& Describe<GroupMember>() {
  // The Default text goes verbatim into the SQL, hence the inner quotes around 'member'; the
  // struct's own default "member" matches it. Besides the single-column indexes on group_id and
  // user_id, the named index over the pair is looked up by name in the schema test.
  static const Entity<GroupMember> e(
      "group_members",
      {
          F(&GroupMember::ID, id()),
          F(&GroupMember::GroupID, Col("group_id", kUuid).NotNull().Index()),
          F(&GroupMember::UserID, Col("user_id", kUuid).NotNull().Index()),
          F(&GroupMember::Nickname, Col("nickname", kText), kOmit),
          F(&GroupMember::Role, Col("role", kText).NotNull().Default("'member'")),
          F(&GroupMember::CreatedAt, Col("created_at", kTime)),
      },
      {{"idx_group_members_group_user", {"group_id", "user_id"}, true}},
      {fk("fk_group_members_group", "group_id", "groups"), fk("fk_group_members_user", "user_id", "users")});
  return e;
}

template <>
const Entity<GroupMessage>& Describe<GroupMessage>() {
  // Only group_id gets its own index; user_id is tied to users by a foreign key but is not
  // indexed.
  static const Entity<GroupMessage> e(
      "group_messages",
      {
          F(&GroupMessage::ID, id()),
          F(&GroupMessage::GroupID, Col("group_id", kUuid).NotNull().Index()),
          F(&GroupMessage::UserID, Col("user_id", kUuid).NotNull()),
          F(&GroupMessage::Content, Col("content", kText).NotNull()),
          F(&GroupMessage::CreatedAt, Col("created_at", kTime)),
      },
      {}, {fk("fk_group_messages_group", "group_id", "groups"), fk("fk_group_messages_user", "user_id", "users")});
  return e;
}

}  // namespace model
