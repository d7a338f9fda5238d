// The user administration through the real server on both engines.
#include <gtest/gtest.h>

#include "support/api_test.h"
#include "support/pairing.h"

namespace areas::users {
namespace {

namespace json = boost::json;
using testsupport::Caller;
using testsupport::ErrorOf;
using testsupport::MintCode;
using testsupport::Str;

// Fixture for the user administration tests; INSTANTIATE_TEST_SUITE_P at the end runs every TEST_P
// here once per database engine.
class UsersApi : public testsupport::ApiTest {
 protected:
  // The list row of one user; null when the list lacks him.
  json::value listed(const Caller& admin, const std::string& id) {
    // Fetches the whole list and scans it for the id, so callers can test both a row's fields and
    // its absence (is_null after a delete).
    auto r = Call(admin, "GET", "/api/users");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return nullptr;
    for (const auto& row : r.json.at("data").as_array()) {
      if (Str(row.at("id")) == id) return row;
    }
    return nullptr;
  }
  // Mints a pairing code for the user and redeems it through the server's port; each successful
  // call adds one device token for that user.
  void pairDevice(const Caller& who) {
    ASSERT_EQ(testsupport::Pair(Port(), MintCode(db_, {.user = who.id})).status, 201);
  }
};

// joined gets two devices and revoked gets one that is then revoked, so the list must count
// revoked tokens in device_count while has_joined needs a token that is not revoked; idle has none
// and is deactivated.
TEST_P(UsersApi, ListShowsDeviceStatusAndInactiveUsers) {
  auto admin = MakeUser("admin");
  auto joined = MakeUser("member");
  auto revoked = MakeUser("member");
  auto idle = MakeUser("member");
  pairDevice(joined);
  pairDevice(joined);
  pairDevice(revoked);
  ASSERT_TRUE(db_.Exec("UPDATE device_tokens SET revoked_at = ? WHERE user_id = ?", core::Time::Now(), revoked.id));
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, idle.id));

  auto row = listed(admin, joined.id);
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row.at("has_joined"), true);
  EXPECT_EQ(row.at("device_count"), 2);
  // The list must never carry the stored hashes of a user's identity or API token.
  EXPECT_FALSE(row.as_object().contains("identity_hash"));
  EXPECT_FALSE(row.as_object().contains("api_token_hash"));
  EXPECT_EQ(listed(admin, revoked.id).at("has_joined"), false);
  EXPECT_EQ(listed(admin, revoked.id).at("device_count"), 1);
  EXPECT_EQ(listed(admin, idle.id).at("is_active"), false);
  EXPECT_EQ(listed(admin, idle.id).at("device_count"), 0);

  // The list is admin only, and the refusal body is checked byte for byte.
  auto sharer = Call(MakeUser("sharer"), "GET", "/api/users");
  EXPECT_EQ(sharer.status, 403);
  EXPECT_EQ(sharer.body, R"({"error":"admin only","code":"FORBIDDEN"})");

  // The directory is for user managers and leaves inactive users out.
  auto dir = Call(MakeUser("sharer"), "GET", "/api/users/directory");
  ASSERT_EQ(dir.status, 200);
  bool sawIdle = false, sawJoined = false;
  for (const auto& r : dir.json.at("data").as_array()) {
    // Directory rows carry exactly four fields, fewer than the admin list.
    EXPECT_EQ(r.as_object().size(), 4u);
    sawIdle |= Str(r.at("id")) == idle.id;
    sawJoined |= Str(r.at("id")) == joined.id;
  }
  EXPECT_FALSE(sawIdle);
  EXPECT_TRUE(sawJoined);
  // A plain member is refused the directory.
  EXPECT_EQ(ErrorOf(Call(joined, "GET", "/api/users/directory")), "admin or sharer only");
}

TEST_P(UsersApi, CreateFollowsTheRoleRules) {
  auto admin = MakeUser("admin");
  auto sharer = MakeUser("sharer");
  struct Case {
    Caller who;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {MakeUser("member"), {{"email", "a@x.test"}}, 403, "admin or sharer only"},
      {admin, json::array{}, 400, "invalid request body"},
      {admin, {{"email", 5}}, 400, "invalid request body"},
      {admin, {{"name", "A"}}, 400, "email is required"},
      {admin, {{"email", "a@x.test"}, {"role", "owner"}}, 400, "role must be admin, sharer, or member"},
      {sharer, {{"email", "a@x.test"}, {"role", "sharer"}}, 403, "sharer can only create members"},
      {sharer, {{"email", "a@x.test"}, {"role", "admin"}}, 403, "sharer can only create members"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.who, "POST", "/api/users", c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(ErrorOf(r), c.error) << json::serialize(c.body);
  }
  // A sharer who names no role gets a member; the email keeps its leading space and capitals.
  auto made = Call(sharer, "POST", "/api/users", {{"email", " Kid@X.test"}, {"name", "Kid"}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json.at("email"), " Kid@X.test");  // stored as received
  EXPECT_EQ(made.json.at("role"), "member");
  EXPECT_EQ(made.json.at("is_active"), true);
  EXPECT_EQ(made.json.at("preferences"), json::object{});
  // Same email again, this time from an admin asking for a role an admin may give: the only
  // refusal left is the duplicate, so it must be 409.
  auto twice = Call(admin, "POST", "/api/users", {{"email", " Kid@X.test"}, {"role", "admin"}});
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(ErrorOf(twice), "user already exists");
}

// An admin may not demote or deactivate himself; update accepts only admin or member as a role; an
// empty body, a wrongly typed field, and an unknown or malformed id are each refused.
TEST_P(UsersApi, UpdateRefusesSelfDemotion) {
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  struct Case {
    std::string id;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {admin.id, {{"role", "member"}}, 400, "cannot deactivate or demote yourself"},
      {admin.id, {{"is_active", false}}, 400, "cannot deactivate or demote yourself"},
      {member.id, {{"role", "sharer"}}, 400, "role must be admin or member"},
      {member.id, json::object{}, 400, "nothing to update"},
      {member.id, {{"is_active", "no"}}, 400, "invalid request body"},
      {"00000000-0000-4000-8000-000000000000", {{"role", "admin"}}, 404, "user not found"},
      {"junk", {{"role", "admin"}}, 404, "user not found"},
  };
  for (const auto& c : cases) {
    auto r = Call(admin, "PUT", "/api/users/" + c.id, c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(ErrorOf(r), c.error) << json::serialize(c.body);
  }
  // Setting one's own role to the role one already has is allowed: only a change away from admin
  // or active is refused.
  EXPECT_EQ(Call(admin, "PUT", "/api/users/" + admin.id, {{"role", "admin"}}).status, 200);
  // Both fields in one request are applied together.
  auto r = Call(admin, "PUT", "/api/users/" + member.id, {{"role", "admin"}, {"is_active", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("role"), "admin");
  EXPECT_EQ(r.json.at("is_active"), false);
  // Deactivation ends the member's existing session at once.
  EXPECT_EQ(Call(member, "GET", "/api/auth/me").status, 401);
  EXPECT_EQ(Call(MakeUser("sharer"), "PUT", "/api/users/" + member.id, {{"role", "member"}}).status, 403);
}

// A null, a missing or a string "allow" all give the same error.
TEST_P(UsersApi, PaidAPIFlag) {
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  for (const json::value& body : {json::value(json::object{{"allow", nullptr}}), json::value(json::object{}),
                                  json::value(json::object{{"allow", "yes"}})}) {
    auto r = Call(admin, "PUT", "/api/users/" + member.id + "/paid-api", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ErrorOf(r), "invalid request body: allow (bool) required");
  }
  auto r = Call(admin, "PUT", "/api/users/" + member.id + "/paid-api", {{"allow", true}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json.at("allow_paid_api"), true);
  EXPECT_EQ(Call(admin, "PUT", "/api/users/00000000-0000-4000-8000-000000000000/paid-api", {{"allow", true}}).status,
            404);
}

// paired has only a revoked device, traveller only a trip seat, and pending only an unredeemed
// pairing code, so each delete refusal has exactly one cause.
TEST_P(UsersApi, OnlyUsersWhoNeverJoinedAreDeleted) {
  auto admin = MakeUser("admin");
  auto sharer = MakeUser("sharer");
  auto paired = MakeUser("member");
  auto traveller = MakeUser("member");
  auto pending = MakeUser("member");
  pairDevice(paired);
  ASSERT_TRUE(db_.Exec("UPDATE device_tokens SET revoked_at = ? WHERE user_id = ?", core::Time::Now(), paired.id));
  model::Trip trip{.UserID = admin.id, .Title = "Rome"};
  ASSERT_TRUE(model::Create(db_, trip));
  model::TripMember seat{.TripID = trip.ID, .UserID = traveller.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, seat));
  // Leaves a pairing token row for pending, which must vanish with the user (checked at the end).
  MintCode(db_, {.user = pending.id});

  struct Case {
    Caller who;
    std::string target;
    int status;
    std::string error;
  } cases[] = {
      {traveller, pending.id, 403, "admin or sharer only"},
      {sharer, admin.id, 403, "sharer can only manage members"},
      {sharer, paired.id, 409, "user already has device pairing history, cannot hard-delete \u2014 deactivate instead"},
      {admin, traveller.id, 409,
       "user is already on a group roster or trip membership, cannot hard-delete \u2014 deactivate instead"},
      {admin, "00000000-0000-4000-8000-000000000000", 404, "user not found"},
  };
  // sharer passes the role check against a member (paired) and reaches the history check, but is
  // stopped against an admin.
  for (const auto& c : cases) {
    auto r = Call(c.who, "DELETE", "/api/users/" + c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(ErrorOf(r), c.error) << c.target;
  }
  // A sharer may hard-delete a member who never joined: 204 with an empty body.
  auto gone = Call(sharer, "DELETE", "/api/users/" + pending.id);
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
  EXPECT_TRUE(listed(admin, pending.id).is_null());
  auto row = db_.QueryOne("SELECT COUNT(*) FROM users WHERE id = ?", pending.id);
  // value_or(-1) makes a missing count fail the check instead of matching 0.
  EXPECT_EQ(row->Get<std::int64_t>(0).value_or(-1), 0);  // gone for good, not soft-deleted
  row = db_.QueryOne("SELECT COUNT(*) FROM pairing_tokens WHERE user_id = ?", pending.id);
  EXPECT_EQ(row->Get<std::int64_t>(0).value_or(-1), 0);
}

// EngineName gives each instantiation a readable suffix in the test names.
INSTANTIATE_TEST_SUITE_P(Engines, UsersApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::users
