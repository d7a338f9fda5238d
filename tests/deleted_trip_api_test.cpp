// A deleted trip through the real server on both engines: an explicit
// membership row left behind opens none of the trip's routes.
#include <gtest/gtest.h>

#include <string>

#include "support/api_test.h"

namespace {

namespace json = boost::json;
using testsupport::ApiReply;

class DeletedTripApi : public testsupport::ApiTest {};

TEST_P(DeletedTripApi, MembershipRowsOfADeletedTripOpenNothing) {
  auto owner = MakeUser("sharer", "Owner");
  auto invited = MakeUser("member", "Invited");
  auto group = MakeGroup(owner);
  // The owner creates the trip in their own group and then adds the invited user as an editor.
  auto made = Call(owner, "POST", "/api/trips",
                   {{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-03"}, {"group_id", group}});
  ASSERT_EQ(made.status, 201) << made.body;
  std::string trip(made.json.at("id").as_string());
  // Members are added by email, so the invited user's email is read from the users table.
  auto email = db_.QueryOne("SELECT email FROM users WHERE id = ?", invited.id)->Get<std::string>(0).value_or("");
  ASSERT_EQ(Call(owner, "POST", "/api/trips/" + trip + "/members", {{"email", email}, {"role", "editor"}}).status, 201);
  // Before the delete the membership row does open a route, so the 404s below come from the
  // deletion.
  ASSERT_EQ(Call(invited, "GET", "/api/trips/" + trip + "/members").status, 200);

  ASSERT_EQ(Call(owner, "DELETE", "/api/trips/" + trip).status, 204);

  struct Case {
    const char* method;
    std::string path;
  } cases[] = {
      {"GET", "/api/trips/" + trip},
      {"GET", "/api/trips/" + trip + "/members"},
      {"GET", "/api/trips/" + trip + "/slots"},
      {"GET", "/api/trips/" + trip + "/places"},
      {"DELETE", "/api/trips/" + trip + "/members/" + invited.id},
      {"DELETE", "/api/trips/" + trip + "/members/" + owner.id},
  };
  // Every route is tried by both users, and each must answer the same 404 body.
  for (const auto& tc : cases) {
    for (const auto& who : {invited, owner}) {
      ApiReply r = Call(who, tc.method, tc.path);
      EXPECT_EQ(r.status, 404) << tc.method << " " << tc.path << ": " << r.body;
      EXPECT_EQ(r.body, R"({"error":"trip not found","code":"HTTP_404"})") << tc.method << " " << tc.path;
    }
  }
  // The refused removal changed nothing.
  auto left = db_.QueryOne("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", trip);
  ASSERT_TRUE(left);
  // The count stays at one, so neither refused removal deleted a row.
  EXPECT_EQ(left->Get<std::int64_t>(0).value_or(-1), 1);
}

// Runs once for each engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, DeletedTripApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
