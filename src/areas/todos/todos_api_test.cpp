// The to-do endpoints through the real server on both engines.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/api_test.h"

namespace areas::todos {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// Answers "" for anything but a string, so a null field compares unequal to every real id instead
// of throwing.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// Parameterized by INSTANTIATE_TEST_SUITE_P at the end, so each test runs once per database
// engine.
class TodosApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The base SetUp may skip an engine that is not available. Nothing below may run then.
    if (IsSkipped() || HasFatalFailure()) return;
    alice_ = MakeUser("member", "Alice");
    bob_ = MakeUser("member", "Bob");
    // With Bob's name blank, his assignee entry must show his e-mail instead.
    ASSERT_TRUE(db_.Exec("UPDATE users SET name = '' WHERE id = ?", bob_.id));  // answered by e-mail
    viewer_ = MakeUser("member", "Vera");
    outsider_ = MakeUser("member", "Olga");
    // Vera has a viewer row and Olga has no trip_members row at all. The trip's owner is Alice,
    // the first member listed.
    trip_ = makeTrip({{alice_, "editor"}, {bob_, "editor"}, {viewer_, "viewer"}});
  }

  std::string makeTrip(const std::vector<std::pair<Caller, std::string>>& members) {
    model::Trip t;
    // front() needs a non-empty member list. The first member becomes the trip's user.
    t.UserID = members.front().first.id;
    t.Title = "Lisbon";
    EXPECT_TRUE(model::Create(db_, t));
    for (const auto& [who, role] : members) {
      model::TripMember m;
      m.TripID = t.ID;
      m.UserID = who.id;
      m.Role = role;
      EXPECT_TRUE(model::Create(db_, m));
    }
    return t.ID;
  }

  std::string todos(const std::string& trip) { return "/api/trips/" + trip + "/todos"; }
  std::string todo(const std::string& trip, const std::string& id) { return todos(trip) + "/" + id; }

  // Creates a to-do as alice and answers its id.
  std::string create(const json::value& body) {
    auto r = Call(alice_, "POST", todos(trip_), body);
    EXPECT_EQ(r.status, 201) << r.body;
    // Answers "" when the reply is not an object, so a failed create shows up in later
    // expectations instead of crashing here.
    return r.json.is_object() ? str(r.json.at("id")) : "";
  }

  // A set, so neither the order of the assignees nor repetition affects the comparison.
  static std::set<std::string> assigneeIDs(const ApiReply& r) {
    std::set<std::string> out;
    for (const auto& a : r.json.at("assignees").as_array()) out.insert(str(a.at("user_id")));
    return out;
  }
  // Answers nullptr for a user who is not an assignee. Callers dereference it, so they must first
  // know the user is assigned, for example through an earlier assigneeIDs check.
  static const json::object* assignee(const ApiReply& r, const std::string& userID) {
    for (const auto& a : r.json.at("assignees").as_array()) {
      if (str(a.at("user_id")) == userID) return &a.as_object();
    }
    return nullptr;
  }
  // Falls back to the raw body when the reply is not a JSON object.
  static std::string error(const ApiReply& r) { return r.json.is_object() ? str(r.json.at("error")) : r.body; }

  std::int64_t count(const std::string& sql) {
    // A count that cannot be read gives -1, which no real count equals.
    return db_.QueryOne(sql)->Get<std::int64_t>(0).value_or(-1);
  }

  Caller alice_, bob_, viewer_, outsider_;
  std::string trip_;
};

TEST_P(TodosApi, CreateAnswersTheTodoWithItsAssignees) {
  // One request covers title trimming, zone conversion, fractional seconds and assignee filtering.
  // Bob twice, Olga as a non-member and a non-id string collapse to Bob alone.
  auto r = Call(alice_, "POST", todos(trip_),
                {{"title", "  Book the ferry \t"},
                 {"remind_at", "2025-01-01T10:00:00+02:00"},
                 {"due_at", "2025-01-02T09:30:00.5Z"},
                 {"remind_interval_minutes", 30},
                 {"assignee_ids", json::array{bob_.id, outsider_.id, bob_.id, "not-an-id"}}});
  ASSERT_EQ(r.status, 201) << r.body;
  const auto& o = r.json.as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "trip_id", "title", "created_by", "due_at", "remind_at",
                                            "remind_interval_minutes", "created_at", "assignees"}));
  EXPECT_EQ(str(o.at("title")), "Book the ferry");
  EXPECT_EQ(str(o.at("trip_id")), trip_);
  EXPECT_EQ(str(o.at("created_by")), alice_.id);
  // 10:00 at +02:00 is 08:00 in UTC.
  EXPECT_EQ(str(o.at("remind_at")), "2025-01-01T08:00:00Z") << "kept as its instant in UTC";
  EXPECT_EQ(str(o.at("due_at")), "2025-01-02T09:30:00.5Z");
  EXPECT_EQ(o.at("remind_interval_minutes").to_number<int>(), 30);
  ASSERT_EQ(assigneeIDs(r), std::set<std::string>{bob_.id}) << "members only, each once";
  const auto* b = assignee(r, bob_.id);
  auto email = db_.QueryOne("SELECT email FROM users WHERE id = ?", bob_.id)->Get<std::string>(0).value_or("?");
  EXPECT_EQ(str(b->at("name")), email) << "no name: the e-mail";
  // An unticked assignee has no done_at key at all, not a null one.
  EXPECT_FALSE(b->contains("done_at"));

  auto listed = Call(viewer_, "GET", todos(trip_));
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json.at("data").as_array().size(), 1u);
  // The listed entry must equal the create reply exactly.
  EXPECT_EQ(listed.json.at("data").at(0), r.json);
}

TEST_P(TodosApi, CreateFallsBackToTheCreatorAndLeavesOutEmptyTimes) {
  struct Case {
    json::value assignees;
  } cases[] = {{nullptr}, {json::array{}}, {json::array{outsider_.id}}};
  for (const auto& c : cases) {
    // Also checks that a negative interval is stored as 0 and that a blank remind_at is stored as
    // no time.
    json::object body{{"title", "Pack"}, {"remind_interval_minutes", -3}, {"remind_at", " "}};
    if (!c.assignees.is_null()) body["assignee_ids"] = c.assignees;
    auto r = Call(alice_, "POST", todos(trip_), body);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(assigneeIDs(r), std::set<std::string>{alice_.id}) << json::serialize(c.assignees);
    EXPECT_FALSE(r.json.as_object().contains("remind_at"));
    EXPECT_FALSE(r.json.as_object().contains("due_at"));
    EXPECT_EQ(r.json.at("remind_interval_minutes").to_number<int>(), 0);
  }
}

// Each refusal is checked for both status and message. The row counts at the end show that none of
// them wrote anything.
TEST_P(TodosApi, CreateRefusalsChangeNothing) {
  struct Case {
    Caller who;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {alice_, {{"title", "x"}, {"remind_at", "tomorrow"}}, 400, "remind_at must be RFC3339"},
      {alice_, {{"title", "x"}, {"remind_at", "2025-01-01T10:00:00"}}, 400, "remind_at must be RFC3339"},
      {alice_, {{"title", "x"}, {"due_at", "2025-01-01"}}, 400, "due_at must be RFC3339"},
      {alice_, {{"title", " \n"}}, 400, "title is required"},
      {alice_, json::object{}, 400, "title is required"},
      {alice_, {{"title", 5}}, 400, "invalid request body"},
      {alice_, {{"title", "x"}, {"assignee_ids", "bob"}}, 400, "invalid request body"},
      {alice_, {{"title", "x"}, {"assignee_ids", json::array{1}}}, 400, "invalid request body"},
      {alice_, {{"title", "x"}, {"remind_interval_minutes", 1.5}}, 400, "invalid request body"},
      {alice_, json::array{}, 400, "invalid request body"},
      {viewer_, {{"title", "x"}}, 403, "viewers cannot edit this trip"},
      {outsider_, {{"title", "x"}}, 404, "trip not found"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.who, "POST", todos(trip_), c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body) << " " << r.body;
    EXPECT_EQ(error(r), c.error) << json::serialize(c.body);
  }
  // A malformed trip id in the path answers 404 like an unknown trip.
  EXPECT_EQ(Call(alice_, "POST", todos("not-a-uuid"), {{"title", "x"}}).status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todos"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todo_assignees"), 0);
}

TEST_P(TodosApi, UpdateChangesOnlyWhatIsPresent) {
  std::string id = create({{"title", "Ferry"},
                           {"remind_at", "2025-01-01T10:00:00Z"},
                           {"due_at", "2025-01-05T10:00:00Z"},
                           {"remind_interval_minutes", 15}});
  // An empty body must leave the stored times as they were.
  auto same = Call(bob_, "PUT", todo(trip_, id), json::object{});
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(str(same.json.at("remind_at")), "2025-01-01T10:00:00Z");

  // Each field takes a different path: a blank title is ignored, an empty remind_at clears, a null
  // due_at is left alone, and a negative interval is clamped to 0.
  auto r = Call(bob_, "PUT", todo(trip_, id),
                {{"title", "  "}, {"remind_at", ""}, {"due_at", nullptr}, {"remind_interval_minutes", -5}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json.at("title")), "Ferry") << "a blank title is ignored";
  EXPECT_FALSE(r.json.as_object().contains("remind_at")) << "an empty string clears";
  EXPECT_EQ(str(r.json.at("due_at")), "2025-01-05T10:00:00Z") << "null leaves it";
  EXPECT_EQ(r.json.at("remind_interval_minutes").to_number<int>(), 0);

  r = Call(bob_, "PUT", todo(trip_, id), {{"title", "Ferry to Cacilhas"}, {"remind_at", "2025-03-01T12:00:00-01:00"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json.at("title")), "Ferry to Cacilhas");
  EXPECT_EQ(str(r.json.at("remind_at")), "2025-03-01T13:00:00Z");

  // The check at the end shows that none of these refused updates changed the stored remind_at.
  for (const auto& [body, msg] : std::vector<std::pair<json::value, std::string>>{
           {{{"remind_at", "soon"}}, "remind_at must be RFC3339"},
           {{{"due_at", "soon"}}, "due_at must be RFC3339"},
           {{{"assignee_ids", json::object{}}}, "invalid request body"}}) {
    auto bad = Call(bob_, "PUT", todo(trip_, id), body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(error(bad), msg);
  }
  EXPECT_EQ(str(Call(bob_, "GET", todos(trip_)).json.at("data").at(0).at("remind_at")), "2025-03-01T13:00:00Z");
}

TEST_P(TodosApi, UpdateReplacesAssigneesKeepingTheStampsOfThoseWhoStay) {
  std::string id = create({{"title", "Tickets"}, {"assignee_ids", json::array{alice_.id, bob_.id}}});
  // Bob ticks his own assignment so that a done stamp exists to survive the replacement.
  ASSERT_EQ(Call(bob_, "POST", todo(trip_, id) + "/check", {{"done", true}}).status, 200);
  // last_notified_at is set directly in the database, since none of these endpoints writes it.
  ASSERT_TRUE(db_.Exec("UPDATE trip_todo_assignees SET last_notified_at = ? WHERE user_id = ?", core::Time::Now(),
                       bob_.id));

  // Vera is eligible through her viewer row, Olga is dropped as a non-member, and Alice is removed
  // because she is left out.
  auto r = Call(alice_, "PUT", todo(trip_, id), {{"assignee_ids", json::array{bob_.id, viewer_.id, outsider_.id}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(assigneeIDs(r), (std::set<std::string>{bob_.id, viewer_.id}));
  EXPECT_TRUE(assignee(r, bob_.id)->contains("done_at")) << "bob stays, ticked";
  // Only Bob's row, the one that stayed, still carries its notification stamp.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todo_assignees WHERE last_notified_at IS NOT NULL"), 1);

  r = Call(bob_, "PUT", todo(trip_, id), {{"assignee_ids", json::array{}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // An empty list resets the assignees to the caller, here Bob, and his done stamp is kept.
  EXPECT_EQ(assigneeIDs(r), std::set<std::string>{bob_.id}) << "an empty list leaves the caller";
  EXPECT_TRUE(assignee(r, bob_.id)->contains("done_at"));
}

TEST_P(TodosApi, ViewersTickButDoNotEdit) {
  std::string id = create({{"title", "Tickets"}});
  EXPECT_EQ(Call(viewer_, "PUT", todo(trip_, id), {{"title", "x"}}).status, 403);
  EXPECT_EQ(Call(viewer_, "DELETE", todo(trip_, id)).status, 403);

  // Ticking a to-do one is not assigned to with done=false changes nothing...
  auto r = Call(viewer_, "POST", todo(trip_, id) + "/check", {{"done", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  // done=false from a non-assignee adds no row.
  EXPECT_EQ(assigneeIDs(r), std::set<std::string>{alice_.id});
  // ... with done=true it adds oneself, ticked.
  r = Call(viewer_, "POST", todo(trip_, id) + "/check", {{"done", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(assigneeIDs(r), (std::set<std::string>{alice_.id, viewer_.id}));
  EXPECT_TRUE(assignee(r, viewer_.id)->contains("done_at"));
  EXPECT_FALSE(assignee(r, alice_.id)->contains("done_at")) << "each assignee ticks separately";
  r = Call(viewer_, "POST", todo(trip_, id) + "/check", {{"done", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(assignee(r, viewer_.id)->contains("done_at"));

  // A non-boolean done answers 400.
  EXPECT_EQ(Call(viewer_, "POST", todo(trip_, id) + "/check", {{"done", "yes"}}).status, 400);
  EXPECT_EQ(Call(outsider_, "POST", todo(trip_, id) + "/check", {{"done", true}}).status, 404);
  // Only Alice's row and Vera's row exist; the refused requests added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todo_assignees"), 2);
}

TEST_P(TodosApi, ATodoIsReachedOnlyThroughItsOwnTrip) {
  std::string other = makeTrip({{alice_, "editor"}});
  std::string id = create({{"title", "Tickets"}});
  // The three paths are: the right to-do under another trip, an unknown well-formed id, and a
  // malformed id.
  for (const auto& path : {todo(other, id), todo(trip_, model::NewID()), todo(trip_, "nope")}) {
    auto r = Call(alice_, "PUT", path, {{"title", "x"}});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(error(r), "todo not found");
    r = Call(alice_, "POST", path + "/check", {{"done", true}});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(error(r), "todo not found");
    // Deleting through the wrong trip deletes nothing, and says so by succeeding.
    r = Call(alice_, "DELETE", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.json, (json::value{{"success", true}}));
  }
  EXPECT_EQ(Call(alice_, "GET", todos(other)).json.at("data").as_array().size(), 0u);
  // None of the requests through wrong paths touched the one to-do.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todos"), 1);
  EXPECT_EQ(Call(outsider_, "GET", todos(trip_)).status, 404);

  // Bob, as an editor, deletes a to-do Alice created, and its assignee rows go with it.
  auto r = Call(bob_, "DELETE", todo(trip_, id));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todos"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todo_assignees"), 0);
}

// kBothEngines supplies the engines, and EngineName names each instantiation.
INSTANTIATE_TEST_SUITE_P(Engines, TodosApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::todos
