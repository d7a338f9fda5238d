/*
 * Checks, on each engine in kBothEngines, that PlaceVisibleByID, AllowedPlaceIDs, PlaceVisibleTo
 * and a query built from PlaceScopeSQL agree for every user and place in one fixed setup. The
 * fixture migrates a fresh schema before each test. Its helpers create users, groups with their
 * members, and places that may be soft-deleted or given another status.
 */
#include "service/place_scope.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"

namespace service {
namespace {

class PlaceScopeTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }
  std::string user(const std::string& name) {
    model::User u{.Name = name, .Email = name + "@example.com"};
    EXPECT_TRUE(model::Create(db_, u));
    return u.ID;
  }
  std::string group(const std::string& owner, const std::vector<std::string>& members) {
    model::Group g{.Name = "g", .CreatedBy = owner};
    EXPECT_TRUE(model::Create(db_, g));
    for (const auto& m : members) {
      model::GroupMember gm{.GroupID = g.ID, .UserID = m};
      EXPECT_TRUE(model::Create(db_, gm));
    }
    return g.ID;
  }
  std::string place(std::optional<std::string> groupID, bool deleted = false, std::string status = "active") {
    model::Place p{.GroupID = groupID, .Name = "p", .Status = status};
    EXPECT_TRUE(model::Create(db_, p));
    if (deleted) {
      EXPECT_TRUE(model::Delete(db_, p));
    }
    return p.ID;
  }
};

// Every form answers the same for every user and place.
TEST_P(PlaceScopeTest, TheFormsAgree) {
  std::string ann = user("ann"), ben = user("ben"), cat = user("cat");
  // ann belongs to both groups, ben only to family, and cat only to friends.
  std::string family = group(ann, {ann, ben}), friends = group(cat, {cat, ann});
  struct Place {
    std::string id;
    std::optional<std::string> groupID;
  };
  std::vector<Place> places = {
      {place(family), family},       {place(friends), friends},           {place(std::nullopt), std::nullopt},
      {place(family, true), family},  {place(friends, false, "archived"), friends},
  };
  // Index 2 has no group and index 3 is deleted, so nobody sees them. The archived place 4 stays
  // visible, so status does not matter. The empty user sees nothing.
  std::map<std::string, std::set<size_t>> want = {
      {ann, {0, 1, 4}}, {ben, {0}}, {cat, {1, 4}}, {"", {}}};
  for (const auto& [who, visible] : want) {
    auto allowed = AllowedPlaceIDs(db_, who);
    ASSERT_TRUE(allowed) << allowed.error().Text();
    auto scope = PlaceScopeSQL(who);
    for (size_t i = 0; i < places.size(); ++i) {
      bool expect = visible.count(i) > 0;
      bool live = i != 3;  // the deleted one
      EXPECT_EQ(PlaceVisibleByID(db_, who, places[i].id), expect) << who << " " << i;
      EXPECT_EQ(allowed->count(places[i].id) > 0, expect) << who << " " << i;
      // PlaceVisibleTo looks only at group membership, not deletion, so the deleted place 3 is
      // left out of this check.
      if (live) {
        EXPECT_EQ(PlaceVisibleTo(db_, who, places[i].groupID), expect) << who << " " << i;
      }
      model::Args args{database::Value(places[i].id)};
      // The place id comes first and the scope's user second, matching the order of the
      // placeholders in the query below.
      args.insert(args.end(), scope.args.begin(), scope.args.end());
      auto n = db_.QueryOne("SELECT COUNT(*) FROM places WHERE deleted_at IS NULL AND id = ? AND " + scope.sql, args);
      ASSERT_TRUE(n) << n.error().Text();
      EXPECT_EQ(n->Get<std::int64_t>(0).value_or(-1), expect ? 1 : 0) << who << " " << i;
    }
  }
  // An id with no row is not visible.
  EXPECT_FALSE(PlaceVisibleByID(db_, ann, "00000000-0000-4000-8000-000000000000"));
}

INSTANTIATE_TEST_SUITE_P(Engines, PlaceScopeTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
