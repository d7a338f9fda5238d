// The reminder schedule driven by an injected clock, delivered through the
// real push sender to a fake push service, on both engines.
#include "service/todo_reminders.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <thread>

#include "service/push_fixture_test.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// Parses an RFC 3339 text; the tests pass only valid literals.
core::Time at(const char* text) { return core::ParseRfc3339(text).value(); }
// Shifts by whole minutes, negative ones too, as plus(t0, -1min) does.
core::Time plus(core::Time t, std::chrono::minutes m) { return core::Time{t.instant + m, 0}; }

// Every test starts with alice and bob, each with one subscribed device, as members of a trip
// titled Lisbon, and one PushService shared by the passes.
class ReminderTest : public testing::PushFixture {
 protected:
  void SetUp() override {
    PushFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    push_ = std::make_unique<PushService>(db_, cfg_);
    alice_ = subscribedUser("alice");
    bob_ = subscribedUser("bob");
    trip_ = makeTrip("Lisbon", {alice_, bob_});
  }
  void TearDown() override {
    // The PushService goes first, while the fake service it sends to still exists.
    push_.reset();
    PushFixture::TearDown();
  }

  std::string makeTrip(const std::string& title, const std::vector<std::string>& members,
                       std::optional<std::string> groupID = std::nullopt) {
    model::Trip t;
    // alice_ owns every trip made here, so makeTrip must run after she is created.
    t.UserID = alice_;
    t.Title = title;
    t.GroupID = groupID;
    auto r = model::Create(db_, t);
    EXPECT_TRUE(r) << r.error().Text();
    for (const auto& m : members) {
      model::TripMember tm;
      tm.TripID = t.ID;
      tm.UserID = m;
      EXPECT_TRUE(model::Create(db_, tm));
    }
    return t.ID;
  }
  std::string makeTodo(const std::string& tripID, const std::string& title, std::optional<core::Time> remindAt,
                       int interval, const std::vector<std::string>& assignees) {
    model::TripTodo t;
    t.TripID = tripID;
    t.Title = title;
    t.CreatedBy = alice_;
    // In UTC, as the to-do endpoints store it (SQLite compares stored times as text).
    if (remindAt) t.RemindAt = remindAt->Utc();
    t.RemindIntervalMinutes = interval;
    auto r = model::Create(db_, t);
    EXPECT_TRUE(r) << r.error().Text();
    for (const auto& u : assignees) {
      model::TripTodoAssignee a;
      a.TodoID = t.ID;
      a.UserID = u;
      auto made = model::Create(db_, a);
      EXPECT_TRUE(made) << made.error().Text();
    }
    return t.ID;
  }
  // Writes done_at directly rather than through SetTodoDone, with the wall clock, which no pass
  // compares against.
  void tick(const std::string& todoID, const std::string& userID, bool done) {
    ASSERT_TRUE(db_.Exec("UPDATE trip_todo_assignees SET done_at = ? WHERE todo_id = ? AND user_id = ?",
                         done ? std::optional<core::Time>(core::Time::Now()) : std::nullopt, todoID, userID));
  }

  // Runs one pass and answers who got what: endpoint name -> titles, in order.
  std::map<std::string, std::vector<std::string>> pass(core::Time now) {
    // Counting first lets the map hold only what this pass delivered.
    size_t before = fake_->Received().size();
    RunTodoReminderRound(db_, *push_, now);
    std::map<std::string, std::vector<std::string>> out;
    auto got = fake_->Received();
    for (size_t i = before; i < got.size(); ++i) {
      std::string path(got[i].at("path").as_string());
      auto payload = boost::json::parse(got[i].at("payload").as_string());
      // The key is the last path segment, the endpoint's name: /push/201/alice becomes alice.
      out[path.substr(path.rfind('/') + 1)].push_back(std::string(payload.at("title").as_string()));
    }
    return out;
  }
  using Got = std::map<std::string, std::vector<std::string>>;

  std::unique_ptr<PushService> push_;
  std::string alice_, bob_, trip_;
};

TEST_P(ReminderTest, OneShotRemindsEachAssigneeOnce) {
  auto t0 = at("2026-06-01T08:00:00Z");
  makeTodo(trip_, "Pack", t0, 0, {alice_, bob_});

  // One minute before remind_at, the query's remind_at <= now leaves the row out.
  EXPECT_EQ(pass(plus(t0, -1min)), Got{}) << "not yet due";
  EXPECT_EQ(pass(t0), (Got{{"alice", {"\u23f0 Pack"}}, {"bob", {"\u23f0 Pack"}}}));
  EXPECT_EQ(pass(plus(t0, 1min)), Got{});
  // A fired one-shot has last_notified_at set and interval 0, so the query never returns it again,
  // even a day later.
  EXPECT_EQ(pass(plus(t0, 24h)), Got{});

  auto got = fake_->Received();
  ASSERT_FALSE(got.empty());
  auto payload = boost::json::parse(got[0].at("payload").as_string());
  EXPECT_EQ(payload.at("body"), "Lisbon");
  EXPECT_EQ(testing::str(payload.at("url")), "/trips/" + trip_ + "/todos");
}

TEST_P(ReminderTest, RepeatsAtTheIntervalUntilTicked) {
  // Given with a +02:00 offset; makeTodo stores it in UTC, so the passes compare like instants.
  auto t0 = at("2026-06-01T08:00:00+02:00");
  std::string todo = makeTodo(trip_, "Passports", t0, 30, {alice_});
  const Got reminded{{"alice", {"\u23f0 Passports"}}};

  struct Step {
    int minute;
    bool reminded;
  } steps[] = {{0, true}, {1, false}, {29, false}, {30, true}, {45, false}, {61, true}, {90, false}, {91, true}};
  for (const auto& s : steps) {
    EXPECT_EQ(pass(plus(t0, std::chrono::minutes(s.minute))), s.reminded ? reminded : Got{}) << "minute " << s.minute;
  }

  tick(todo, alice_, true);
  // done_at is set, so the query leaves the row out.
  EXPECT_EQ(pass(plus(t0, 200min)), Got{}) << "ticked";
  tick(todo, alice_, false);
  // The last reminder was at minute 91; at 201 that is 110 minutes ago, past the interval.
  EXPECT_EQ(pass(plus(t0, 201min)), reminded) << "unticking re-arms a repeating reminder";
}

TEST_P(ReminderTest, UntickingDoesNotReArmAFiredOneShot) {
  auto t0 = at("2026-06-01T08:00:00Z");
  std::string todo = makeTodo(trip_, "Tickets", t0, 0, {alice_, bob_});
  // Bob is ticked before the first pass, so his row is never claimed and last_notified_at stays
  // empty.
  tick(todo, bob_, true);
  EXPECT_EQ(pass(t0), (Got{{"alice", {"\u23f0 Tickets"}}})) << "a ticked assignee is not reminded";
  tick(todo, alice_, true);
  tick(todo, alice_, false);
  tick(todo, bob_, false);
  // Alice's one-shot already fired, so unticking her does nothing; bob's row was never stamped, so
  // he is due now.
  EXPECT_EQ(pass(plus(t0, 10min)), (Got{{"bob", {"\u23f0 Tickets"}}})) << "bob never had his one reminder";
}

TEST_P(ReminderTest, NobodyOutsideTheTripIsReminded) {
  auto t0 = at("2026-06-01T08:00:00Z");
  // Assigned to the Porto to-do without ever being one of that trip's members.
  std::string carol = subscribedUser("carol");  // assigned, then removed from the trip
  // A member of the Porto trip, but inactive.
  std::string dave = subscribedUser("dave");    // assigned, then deactivated
  // Not a trip member, but in the Family group the Porto trip belongs to.
  std::string erin = subscribedUser("erin");    // reaches the trip through its group only
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, dave));
  model::Group g;
  g.Name = "Family";
  g.CreatedBy = alice_;
  ASSERT_TRUE(model::Create(db_, g));
  model::GroupMember gm;
  gm.GroupID = g.ID;
  gm.UserID = erin;
  ASSERT_TRUE(model::Create(db_, gm));
  std::string groupTrip = makeTrip("Porto", {alice_, dave}, g.ID);
  std::string gone = makeTrip("Faro", {alice_});

  makeTodo(groupTrip, "Book", t0, 0, {alice_, carol, dave, erin});
  makeTodo(gone, "Deleted trip", t0, 0, {alice_});
  // Deleted after its to-do was made, so tr.deleted_at excludes it.
  ASSERT_TRUE(db_.Exec("UPDATE trips SET deleted_at = ? WHERE id = ?", t0, gone));

  // Only alice (member) and erin (group) qualify; carol and dave are filtered out by the query,
  // not claimed.
  EXPECT_EQ(pass(t0), (Got{{"alice", {"\u23f0 Book"}}, {"erin", {"\u23f0 Book"}}}));
  // Their reminders stay armed: carol is reminded once she is back.
  model::TripMember back;
  back.TripID = groupTrip;
  back.UserID = carol;
  ASSERT_TRUE(model::Create(db_, back));
  // Once carol is a member, her unclaimed row is due one minute later.
  EXPECT_EQ(pass(plus(t0, 1min)), (Got{{"carol", {"\u23f0 Book"}}}));
}

TEST_P(ReminderTest, TwoServersSendEachReminderOnce) {
  auto t0 = at("2026-06-01T08:00:00Z");
  // Five one-shot to-dos with two assignees each: ten reminders.
  for (int i = 0; i < 5; ++i) makeTodo(trip_, "Todo " + std::to_string(i), t0, 0, {alice_, bob_});
  PushService other(db_, cfg_);
  // A second PushService on its own thread runs the same pass at the same instant; the claim lets
  // only one of them send each reminder.
  std::thread second([&] { RunTodoReminderRound(db_, other, t0); });
  RunTodoReminderRound(db_, *push_, t0);
  second.join();
  // Exactly ten deliveries between both: none lost, none doubled.
  EXPECT_EQ(fake_->Received().size(), 10u);
}

TEST_P(ReminderTest, DueFilterLeavesFiredOneShotsInTheDatabase) {
  auto t0 = at("2026-06-01T08:00:00Z");
  makeTodo(trip_, "Once", t0, 0, {alice_});
  makeTodo(trip_, "Every hour", t0, 60, {alice_});
  pass(t0);
  auto due = DueReminders(db_, plus(t0, 5min));
  ASSERT_TRUE(due) << due.error().Text();
  // The one-shot fired at t0 and is filtered out by the query; the hourly one is read again.
  ASSERT_EQ(due->size(), 1u) << "only the repeating reminder is read again";
  EXPECT_EQ((*due)[0].Title, "Every hour");
  // Five minutes after its last reminder the hourly one is not due; sixty minutes after, it is.
  EXPECT_FALSE(ReminderDue(plus(t0, 5min), (*due)[0]));
  EXPECT_TRUE(ReminderDue(plus(t0, 60min), (*due)[0]));
}

TEST_P(ReminderTest, TheLoopPassesAtOnceAndOnEveryTick) {
  auto t0 = at("2026-06-01T08:00:00Z");
  std::atomic<int> minutes{0};
  makeTodo(trip_, "Water plants", t0, 1, {alice_});
  {
    // Each call to the clock advances a minute and a pass reads it once, so with a one-minute
    // interval every pass is due; passes come every 20 ms.
    auto loop = StartTodoReminders(db_, *push_, [&] { return std::chrono::system_clock::time_point(plus(t0, std::chrono::minutes(minutes++)).instant); }, 20ms);
    EXPECT_GE(fake_->WaitFor(3).size(), 3u) << "a pass at start, then one per tick, each a minute later";
  }
  size_t after = fake_->Received().size();
  // Three periods of 20 ms, in which no pass may deliver.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(fake_->Received().size(), after) << "the loop stopped with its owner";

  // The first pass created the index; where it is listed differs by engine.
  const char* sql = pg() ? "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'idx_trip_todos_remind_at_due'"
                         : "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_trip_todos_remind_at_due'";
  EXPECT_EQ(db_.QueryOne(sql)->Get<std::int64_t>(0).value_or(0), 1);
}

// Runs every ReminderTest once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, ReminderTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
