// Groups through the real server on both engines: create, the two lists,
// the delete cascade, the roster rules and the chat.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

#include "model/model.h"
#include "support/api_test.h"

namespace handler {
namespace {

namespace json = boost::json;
using testsupport::Caller;

// A JSON string's text; "" for anything else.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// Fixture for the groups endpoints; the instantiation at the end runs every test once per engine
// in kBothEngines.
class GroupsApi : public testsupport::ApiTest {
 protected:
  // Runs a one-row query with one bound argument and returns its first column as an integer. A
  // failed query records a non-fatal failure and yields -1, so a count assertion then fails
  // instead of passing by accident at 0.
  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  // The error message of a failed call, checked against its status.
  static std::string refusal(const testsupport::ApiReply& r, int status) {
    // A wrong status is recorded but a message is still returned: the "error" field of a JSON
    // object body, or else the raw body, so a non-JSON reply shows up in full in the comparison.
    EXPECT_EQ(r.status, status) << r.body;
    return r.json.is_object() && r.json.as_object().contains("error") ? std::string(r.json.at("error").as_string())
                                                                       : r.body;
  }

  // Returns the stored content on 201, and otherwise the refusal text, with 400 expected for any
  // reply that is not 201.
  std::string postMessage(const Caller& who, const std::string& group, const std::string& text) {
    auto r = Call(who, "POST", "/api/groups/" + group + "/messages", {{"content", text}});
    return r.status == 201 ? std::string(r.json.at("content").as_string()) : refusal(r, 400);
  }
};

// The name carries ASCII spaces before it and a space plus U+3000 after it, and all of it must be
// trimmed. Creating a group must also write the creator's roster row with role "owner".
TEST_P(GroupsApi, CreateMakesTheGroupAndItsOwnerRow) {
  auto sharer = MakeUser("sharer");
  auto r = Call(sharer, "POST", "/api/groups", {{"name", "  Family \u3000"}});
  ASSERT_EQ(r.status, 201) << r.body;
  const auto& g = r.json.as_object();
  EXPECT_EQ(g.at("name"), "Family");  // trimmed, ideographic space included
  EXPECT_EQ(str(g.at("created_by")), sharer.id);
  std::string id(g.at("id").as_string());

  auto owner = db_.QueryOne("SELECT user_id, role FROM group_members WHERE group_id = ?", id);
  ASSERT_TRUE(owner) << owner.error().Text();
  EXPECT_EQ(owner->Get<std::string>(0).value_or(""), sharer.id);
  EXPECT_EQ(owner->Get<std::string>(1).value_or(""), "owner");

  // Admins may create groups as well as sharers.
  EXPECT_EQ(Call(MakeUser("admin"), "POST", "/api/groups", {{"name", "Admins"}}).status, 201);
}

// Each case gives the expected status and error text. A number for the name and an array body both
// fail parsing as "invalid request body", while an empty object and a whitespace-only name both
// read as a missing name.
TEST_P(GroupsApi, CreateRefusals) {
  auto sharer = MakeUser("sharer");
  struct Case {
    Caller who;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {MakeUser("member"), {{"name", "Family"}}, 403, "only admin or sharer can create groups"},
      {sharer, {{"name", " \t\n"}}, 400, "name is required"},
      {sharer, {{"name", 42}}, 400, "invalid request body"},
      {sharer, json::array{"Family"}, 400, "invalid request body"},
      {sharer, json::object{}, 400, "name is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(Call(c.who, "POST", "/api/groups", c.body), c.status), c.error) << json::serialize(c.body);
  }
  // None of the refused attempts may leave a group behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE created_by = ?", sharer.id), 0);
}

// Alice belongs to two groups. "Mine" is hers, with Bob and Carol, so it has 3 members and
// is_owner true. "Theirs" is Carol's, with Alice added, so it has 2 members and is_owner false.
// Bob's solo group must not appear in her list.
TEST_P(GroupsApi, OwnGroupsCountMembersAndFlagOwnership) {
  auto alice = MakeUser("sharer", "Alice");
  auto bob = MakeUser("member", "Bob");
  auto carol = MakeUser("member", "Carol");
  auto mine = MakeGroup(alice, {bob, carol}, "Mine");
  auto theirs = MakeGroup(carol, {alice}, "Theirs");
  MakeGroup(bob, {}, "Not mine");

  auto r = Call(alice, "GET", "/api/groups");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto& data = r.json.at("data").as_array();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(str(data[0].at("id")), mine);  // oldest first
  EXPECT_EQ(data[0].at("member_count"), 3);
  EXPECT_EQ(data[0].at("is_owner"), true);
  EXPECT_EQ(str(data[1].at("id")), theirs);
  EXPECT_EQ(data[1].at("member_count"), 2);
  EXPECT_EQ(data[1].at("is_owner"), false);
  for (const char* key : {"name", "created_by", "created_at"}) EXPECT_TRUE(data[0].as_object().contains(key)) << key;

  // Only the exact value "1" asks for the admin view.
  auto notAll = Call(alice, "GET", "/api/groups?all=true");
  // "all=true" is not the admin switch, so she still gets only her own two groups.
  EXPECT_EQ(notAll.json.at("data").as_array().size(), 2u);
  // "all=1" from a non-admin is refused with 403.
  EXPECT_EQ(refusal(Call(alice, "GET", "/api/groups?all=1"), 403), "admin only");
  // A member on no roster gets an empty list, not an error.
  EXPECT_EQ(Call(MakeUser("member"), "GET", "/api/groups").json.at("data").as_array().size(), 0u);
}

// In the admin view the owner's name falls back to the e-mail when the name is blank. The member
// counts are 2 and 1, and the order is by creation.
TEST_P(GroupsApi, AdminViewListsEveryGroupWithItsOwner) {
  auto admin = MakeUser("admin");
  auto named = MakeUser("sharer", "Alice");
  auto unnamed = MakeUser("sharer");
  // Blanking the name is what makes the e-mail fallback visible.
  ASSERT_TRUE(db_.Exec("UPDATE users SET name = '' WHERE id = ?", unnamed.id));
  MakeGroup(named, {unnamed}, "A");
  MakeGroup(unnamed, {}, "B");

  auto r = Call(admin, "GET", "/api/groups?all=1");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto& data = r.json.at("data").as_array();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].at("owner_name"), "Alice");
  EXPECT_EQ(data[0].at("member_count"), 2);
  auto email = db_.QueryOne("SELECT email FROM users WHERE id = ?", unnamed.id);
  EXPECT_EQ(str(data[1].at("owner_name")), email->Get<std::string>(0).value_or("?"));  // no name: the e-mail
  EXPECT_EQ(data[1].at("member_count"), 1);
}

// The group is given one of everything: a member, a place, a trip, an album linked to the trip, a
// photo in that album and a chat message. A second group's place must survive the delete
// untouched.
TEST_P(GroupsApi, DeleteTakesEverythingOfTheGroupInOneGo) {
  auto owner = MakeUser("sharer");
  auto member = MakeUser("member");
  auto group = MakeGroup(owner, {member});
  auto other = MakeGroup(owner, {}, "Other");
  auto place = MakePlace(group);
  auto keptPlace = MakePlace(other);

  auto trip = Call(owner, "POST", "/api/trips",
                   {{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", group}});
  ASSERT_EQ(trip.status, 201) << trip.body;
  std::string tripID(trip.json.at("id").as_string());
  model::Album album{.GroupID = group, .Title = "Summer"};
  ASSERT_TRUE(model::Create(db_, album));
  model::TripAlbum link{.TripID = tripID, .AlbumID = album.ID};
  ASSERT_TRUE(model::Create(db_, link));
  model::Photo photo{.AlbumID = album.ID, .R2Key = "photos/a.jpg"};
  ASSERT_TRUE(model::Create(db_, photo));
  postMessage(member, group, "hello");

  // A plain member is answered 404 rather than 403, so the group stays hidden.
  EXPECT_EQ(refusal(Call(member, "DELETE", "/api/groups/" + group), 404), "group not found");
  auto admin = MakeUser("admin");  // not on the roster: admins may still delete
  auto r = Call(admin, "DELETE", "/api/groups/" + group);
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(r.body.empty());

  // Groups, roster rows, messages, albums and trip links are removed outright. The trip and the
  // place are only marked with deleted_at.
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = ?", group), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_members WHERE group_id = ?", group), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_messages WHERE group_id = ?", group), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM albums WHERE group_id = ?", group), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_albums WHERE trip_id = ?", tripID), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE id = ? AND deleted_at IS NOT NULL", tripID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE id = ? AND deleted_at IS NOT NULL", place), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE id = ? AND deleted_at IS NULL", keptPlace), 1);
  // The album's photo stays, without its album and owned by whoever deleted it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE id = ? AND album_id IS NULL", photo.ID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE user_id = ?", admin.id), 1);
  // The soft-deleted trip is then unreachable, and the owner's list shrinks to the other group.
  EXPECT_EQ(refusal(Call(owner, "GET", "/api/trips/" + tripID), 404), "trip not found");
  EXPECT_EQ(Call(owner, "GET", "/api/groups").json.at("data").as_array().size(), 1u);
}

TEST_P(GroupsApi, DeleteOfAMissingGroupIsNotFound) {
  auto admin = MakeUser("admin");
  // A well-formed but unknown uuid and a malformed id give the same 404.
  for (std::string id : {"9b2f5c1e-8a61-4c3e-9f0e-2d7a4b1c6e55", "not-a-uuid"}) {
    EXPECT_EQ(refusal(Call(admin, "DELETE", "/api/groups/" + id), 404), "group not found") << id;
  }
  auto owner = MakeUser("sharer");
  auto group = MakeGroup(owner);
  EXPECT_EQ(Call(owner, "DELETE", "/api/groups/" + group).status, 204);
  // Deleting twice: the second call finds nothing.
  EXPECT_EQ(refusal(Call(owner, "DELETE", "/api/groups/" + group), 404), "group not found");
}

TEST_P(GroupsApi, RosterRules) {
  auto owner = MakeUser("sharer");
  auto member = MakeUser("member");
  auto admin = MakeUser("admin");
  auto newcomer = MakeUser("member");
  auto inactive = MakeUser("member");
  // is_active is bound as a boolean so the same statement works on both engines.
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, inactive.id));
  auto group = MakeGroup(owner, {member});
  std::string members = "/api/groups/" + group + "/members";

  struct Case {
    std::string what;
    Caller who;
    json::value body;
    int status;
    std::string error;
  } refusals[] = {
      {"a plain member", member, {{"user_id", newcomer.id}}, 404, "group not found"},
      {"an admin off the roster", admin, {{"user_id", newcomer.id}}, 404, "group not found"},
      {"blank id", owner, {{"user_id", "  "}}, 400, "user_id is required"},
      {"no such user", owner, {{"user_id", "9b2f5c1e-8a61-4c3e-9f0e-2d7a4b1c6e55"}}, 404, "user not found"},
      {"malformed id", owner, {{"user_id", "nobody"}}, 404, "user not found"},
      {"inactive user", owner, {{"user_id", inactive.id}}, 400, "can only add active, regular members"},
      {"already in", owner, {{"user_id", member.id}}, 409, "user already in group"},
      {"wrong type", owner, {{"user_id", 7}}, 400, "invalid request body"},
  };
  for (const auto& c : refusals) EXPECT_EQ(refusal(Call(c.who, "POST", members, c.body), c.status), c.error) << c.what;

  auto added = Call(owner, "POST", members, {{"user_id", newcomer.id}});
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(added.json.at("role"), "member");
  EXPECT_EQ(str(added.json.at("group_id")), group);
  // The added row carries role "member" and has no nickname key at all.
  EXPECT_FALSE(added.json.as_object().contains("nickname"));

  auto list = Call(member, "GET", members);
  ASSERT_EQ(list.status, 200) << list.body;
  const auto& rows = list.json.at("data").as_array();
  // The roster now has 3 rows: owner, member and newcomer, with the owner row first.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(str(rows[0].at("user_id")), owner.id);
  EXPECT_EQ(rows[0].at("role"), "owner");
  for (const char* key : {"id", "name", "email", "created_at"}) EXPECT_TRUE(rows[0].as_object().contains(key)) << key;
  // Listing is for people on the roster, so an admin off it gets 404.
  EXPECT_EQ(refusal(Call(admin, "GET", members), 404), "group not found");

  EXPECT_EQ(refusal(Call(member, "DELETE", members + "/" + newcomer.id), 404), "group not found");
  EXPECT_EQ(refusal(Call(admin, "DELETE", members + "/" + newcomer.id), 404), "group not found");
  // Removing someone who is not on the roster, or a malformed id, is "member not found".
  EXPECT_EQ(refusal(Call(owner, "DELETE", members + "/" + admin.id), 404), "member not found");
  EXPECT_EQ(refusal(Call(owner, "DELETE", members + "/not-a-uuid"), 404), "member not found");
  EXPECT_EQ(Call(owner, "DELETE", members + "/" + newcomer.id).status, 204);
  // An owner may remove his own owner row, and with it his say over the roster.
  EXPECT_EQ(Call(owner, "DELETE", members + "/" + owner.id).status, 204);
  // After the owner removes his own row, only the member's row is left, and the owner can no
  // longer add anyone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_members WHERE group_id = ?", group), 1);
  EXPECT_EQ(refusal(Call(owner, "POST", members, {{"user_id", newcomer.id}}), 404), "group not found");
}

// The limit counts code points, not bytes: 2000 "é" are 4000 bytes and still fit, and one more
// character is refused. Leading and trailing whitespace is trimmed before counting.
TEST_P(GroupsApi, MessagesAreTrimmedAndLimitedTo2000CodePoints) {
  auto owner = MakeUser("sharer");
  auto group = MakeGroup(owner);
  std::string accented;  // "é" is two bytes and one character
  for (int i = 0; i < 2000; ++i) accented += "\u00e9";

  EXPECT_EQ(postMessage(owner, group, "  \n" + accented + " \t"), accented);
  EXPECT_EQ(postMessage(owner, group, accented + "e"), "content too long (max 2000)");
  // A no-break space counts as whitespace, so this content trims to nothing.
  EXPECT_EQ(postMessage(owner, group, " \u00a0\n"), "content is required");
  EXPECT_EQ(refusal(Call(owner, "POST", "/api/groups/" + group + "/messages", {{"content", false}}), 400),
            "invalid request body");
  // Only the first, valid message was stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM group_messages WHERE group_id = ?", group), 1);

  auto outsider = MakeUser("admin");  // admins get no exception in the chat
  EXPECT_EQ(refusal(Call(outsider, "POST", "/api/groups/" + group + "/messages", {{"content", "hi"}}), 404),
            "group not found");
  EXPECT_EQ(refusal(Call(outsider, "GET", "/api/groups/" + group + "/messages"), 404), "group not found");
}

// Message i is stamped 200-i minutes before now, so 150 is the newest. Odd i belongs to the owner
// and even i to the unnamed member. The newest 100 are 51..150, returned oldest first, so the
// first is the owner's and the last is the unnamed user's, shown by e-mail.
TEST_P(GroupsApi, ChatShowsTheNewest100OldestFirst) {
  auto owner = MakeUser("sharer");
  auto unnamed = MakeUser("member");
  ASSERT_TRUE(db_.Exec("UPDATE users SET name = '' WHERE id = ?", unnamed.id));
  auto group = MakeGroup(owner, {unnamed});
  auto base = core::Time::Now();
  for (int i = 1; i <= 150; ++i) {
    model::GroupMessage m{.GroupID = group,
                          .UserID = i % 2 ? owner.id : unnamed.id,
                          .Content = fmt::format("message {}", i),
                          .CreatedAt = core::Time{base.instant - std::chrono::minutes(200 - i), 0}};
    ASSERT_TRUE(model::Create(db_, m));
  }

  auto r = Call(unnamed, "GET", "/api/groups/" + group + "/messages");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto& data = r.json.at("data").as_array();
  ASSERT_EQ(data.size(), 100u);
  EXPECT_EQ(data.front().at("content"), "message 51");
  EXPECT_EQ(data.back().at("content"), "message 150");
  auto email = db_.QueryOne("SELECT email FROM users WHERE id = ?", unnamed.id);
  EXPECT_EQ(str(data.back().at("user_name")), email->Get<std::string>(0).value_or("?"));
  EXPECT_EQ(str(data.front().at("user_id")), owner.id);
  // created_at strings must rise strictly, which holds only while the time format sorts as text.
  for (size_t i = 1; i < data.size(); ++i) {
    EXPECT_LT(std::string(data[i - 1].at("created_at").as_string()), std::string(data[i].at("created_at").as_string()));
  }
}

// Names each instance after its engine.
INSTANTIATE_TEST_SUITE_P(Engines, GroupsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace handler
