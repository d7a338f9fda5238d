/*
 * Tests trip roles and access checks on both engines after migrations. The fixtures create users,
 * groups, group memberships, trips (some deleted) and trip member rows through model::Create. `as`
 * runs a check with or without a caller. TripRoleRules tests TripRole over a table of callers and
 * trips, then the status and message of RequireTripAccess. GroupMembership tests
 * RequireGroupMember and uses the UserGroupIDs subquery inside a real trip query.
 */
#include "middleware/access.h"

#include <gtest/gtest.h>

#include "database/testing.h"
#include "http/router.h"
#include "middleware/auth.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"

namespace middleware {
namespace {

class AccessTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }

  // Each helper returns the ID the record holds after model::Create, and the cases below key on
  // it.
  std::string user(const std::string& name) {
    model::User u;
    u.Name = name;
    u.Email = name + "@example.com";
    EXPECT_TRUE(model::Create(db_, u));
    return u.ID;
  }
  std::string group(const std::string& owner) {
    model::Group g;
    g.Name = "family";
    g.CreatedBy = owner;
    EXPECT_TRUE(model::Create(db_, g));
    return g.ID;
  }
  void joinGroup(const std::string& groupID, const std::string& userID, std::string role = "member") {
    model::GroupMember m;
    m.GroupID = groupID;
    m.UserID = userID;
    m.Role = std::move(role);
    EXPECT_TRUE(model::Create(db_, m));
  }
  std::string trip(const std::string& owner, std::optional<std::string> groupID, bool deleted = false) {
    model::Trip t;
    t.UserID = owner;
    t.Title = "trip";
    t.GroupID = std::move(groupID);
    EXPECT_TRUE(model::Create(db_, t));
    // The deleted trip keeps its ID so a case can show it is no longer reached through its group.
    if (deleted) {
      EXPECT_TRUE(model::Delete(db_, t));
    }
    return t.ID;
  }
  void joinTrip(const std::string& tripID, const std::string& userID, std::string role) {
    model::TripMember m;
    m.TripID = tripID;
    m.UserID = userID;
    m.Role = std::move(role);
    EXPECT_TRUE(model::Create(db_, m));
  }

  // Runs `check` as `userID` ("" for a caller without a user, as by a signed link).
  core::Result<void> as(const std::string& userID,
                        const std::function<core::Result<void>(const http::Context&)>& check) {
    // The router and empty request only serve to build a Context. SetCaller is skipped for an
    // empty ID, so UserID sees no caller.
    http::Router r;
    http::Context c(r, http::IncomingRequest{});
    if (!userID.empty()) SetCaller(c, Caller{.userID = userID});
    return check(c);
  }
};

TEST_P(AccessTest, TripRoleRules) {
  auto alice = user("alice"), bob = user("bob"), carol = user("carol"), dave = user("dave"), eve = user("eve"),
       frank = user("frank");
  auto family = group(alice), other = group(frank);
  joinGroup(family, alice, "owner");
  joinGroup(family, bob);
  joinGroup(other, frank);
  // Trip t belongs to the family group, so alice reaches it as an editor with no trip member row.
  auto t = trip(alice, family);
  auto solo = trip(carol, std::nullopt);
  auto gone = trip(alice, family, /*deleted=*/true);
  joinTrip(t, bob, "viewer");   // the explicit row beats bob's group membership
  joinTrip(t, carol, "editor");  // not in the group at all
  joinTrip(t, dave, "owner");    // any role but "editor" reads as viewer
  joinTrip(solo, carol, "editor");

  struct Case {
    std::string who, trip, role;
  } cases[] = {
      {alice, t, "editor"},  // through the group
      {bob, t, "viewer"},
      {carol, t, "editor"},
      {dave, t, "viewer"},
      {eve, t, "none"},
      {frank, t, "none"},      // another group
      {alice, solo, "none"},   // a trip without a group
      {carol, solo, "editor"},
      {alice, gone, "none"},   // deleted trips are not found through the group
      {alice, "00000000-0000-4000-8000-000000000000", "none"},
      {alice, "not-a-uuid", "none"},  // a database error counts as not found
      {"", t, "none"},
      {alice, "", "none"},
  };
  // Failures print the caller and the trip so the failing row can be found.
  for (const auto& tc : cases) {
    EXPECT_EQ(TripRole(db_, tc.who, tc.trip), tc.role) << tc.who << " on " << tc.trip;
  }

  struct AccessCase {
    std::string who;
    bool needEdit;
    int status;  // 0: allowed
    std::string message;
  } access[] = {
      {alice, true, 0, ""},
      {bob, false, 0, ""},
      {bob, true, 403, "viewers cannot edit this trip"},
      {eve, false, 404, "trip not found"},
      {eve, true, 404, "trip not found"},
      {"", false, 404, "trip not found"},
  };
  for (const auto& tc : access) {
    auto r = as(tc.who, [&](const http::Context& c) { return RequireTripAccess(c, db_, t, tc.needEdit); });
    // Status 0 stands for allowed. Otherwise the error's HTTP status is compared.
    EXPECT_EQ(r ? 0 : r.error().Status(), tc.status) << tc.who << " edit=" << tc.needEdit;
    if (!r) {
      // The message text is checked exactly, since handlers pass it on to the client.
      EXPECT_EQ(r.error().Message(), tc.message);
    }
  }
}

TEST_P(AccessTest, GroupMembership) {
  auto alice = user("alice"), bob = user("bob"), eve = user("eve");
  auto family = group(alice);
  joinGroup(family, alice, "owner");
  joinGroup(family, bob);
  auto t = trip(alice, family);
  // A second trip without a group, so the subquery below must pick out only t.
  trip(alice, std::nullopt);

  // Every refusal, including a malformed group ID, is expected as the same 404 "group not found".
  for (auto [who, gid, ok] : {std::tuple{alice, family, true}, std::tuple{bob, family, true},
                              std::tuple{eve, family, false}, std::tuple{std::string(), family, false},
                              std::tuple{alice, std::string("not-a-uuid"), false}}) {
    auto r = as(who, [&](const http::Context& c) { return RequireGroupMember(c, db_, gid); });
    EXPECT_EQ(bool(r), ok) << who << " in " << gid;
    if (!r) {
      EXPECT_EQ(r.error().Status(), 404);
      EXPECT_EQ(r.error().Message(), "group not found");
    }
  }

  auto sub = UserGroupIDs(bob);
  // One placeholder, whose argument is bob's ID in sub.args.
  EXPECT_EQ(sub.sql, "SELECT group_id FROM group_members WHERE user_id = ?");
  auto rows = db_.Query("SELECT id FROM trips WHERE group_id IN (" + sub.sql + ")", sub.args);
  ASSERT_TRUE(rows);
  // Bob belongs only to family, so the one trip returned is t, and the trip without a group is
  // left out.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Get<std::string>(0).value(), t);
}

// Each AccessTest case runs once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, AccessTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace middleware
