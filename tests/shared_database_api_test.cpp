// Two servers on one database, as two processes behind one address would
// run: each remembers the reads phones repeat, and neither gives a
// remembered answer once the other has committed a change to it.
#include <gtest/gtest.h>

#include <string>

#include "support/api_test.h"

namespace {

namespace json = boost::json;
using testsupport::ApiReply;

class SharedDatabaseApi : public testsupport::ApiTest {};

TEST_P(SharedDatabaseApi, AChangeThroughOneServerShowsAtOnceThroughTheOther) {
  auto alice = MakeUser("sharer", "Alice");
  auto group = MakeGroup(alice);
  auto place = MakePlace(group);
  auto made = Call(alice, "POST", "/api/trips",
                   {{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-03"}, {"group_id", group}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string trip = "/api/trips/" + std::string(made.json.at("id").as_string());
  auto b = StartPeer();
  ASSERT_TRUE(b);

  // One entry per server: its port and the memo of its remembered reads, so both loops can ask
  // each server the same question and count its memo hits.
  struct Server {
    const char* name;
    uint16_t port;
    const middleware::ReadMemo* reads;
  };
  // Index 0 is the fixture's own server and 1 the peer; Case::writer picks from this array.
  const Server servers[] = {{"A", Port(), &Reads()}, {"B", b->Port(), &b->Reads()}};

  // Each remembered read, with a change to it made through one server.
  struct Case {
    std::string read;
    const char* method;
    std::string write;
    json::value body;
    // Index into servers of the server that takes the change; the rows use both 0 and 1, so each
    // server's change is checked against both memos.
    size_t writer;
  } cases[] = {
      {"/api/trips", "PUT", trip, {{"title", "Roma"}}, 0},
      {trip, "PUT", trip, {{"title", "Rome again"}}, 1},
      {trip + "/places", "POST", trip + "/places", {{"place_id", place}, {"day_number", 1}}, 0},
      {trip + "/slots", "POST", trip + "/slots", {{"day_number", 2}, {"slot_type", "lunch"}, {"order", 1}}, 1},
      {trip + "/timeline", "POST", trip + "/places", {{"place_id", place}, {"day_number", 2}}, 1},
      {trip + "/timeline", "PUT", trip, {{"end_date", "2025-03-04"}}, 0},
  };
  // Each case runs in three phases: prime both memos, change through one server, then check that
  // both answer fresh and then remember the new answer.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + (" " + tc.write) + " through " + servers[tc.writer].name + ", read " + tc.read);
    std::string before;
    for (const auto& s : servers) {
      ApiReply first = CallAt(s.port, alice, "GET", tc.read);
      ASSERT_EQ(first.status, 200) << s.name << ": " << first.body;
      // Asking the same read a second time must be served from the memo: same body, and Hits rises
      // by exactly one.
      auto hits = s.reads->Hits();
      EXPECT_EQ(CallAt(s.port, alice, "GET", tc.read).body, first.body) << s.name;
      EXPECT_EQ(s.reads->Hits(), hits + 1) << s.name << " runs the read again";
      // The first server's answer becomes the reference, and the other server must give the same
      // one.
      if (before.empty()) before = first.body;
      EXPECT_EQ(first.body, before) << s.name;
    }

    // The change goes through one server only; the other can learn of it only through the shared
    // database.
    ApiReply wrote = CallAt(servers[tc.writer].port, alice, tc.method, tc.write, tc.body);
    ASSERT_LT(wrote.status, 300) << wrote.body;

    std::string after;
    for (const auto& s : servers) {
      // An unchanged hit count after the GET shows the answer was computed afresh, and a body
      // different from before shows no stale answer was used, on the writer and on the other
      // server alike.
      auto hits = s.reads->Hits();
      ApiReply now = CallAt(s.port, alice, "GET", tc.read);
      ASSERT_EQ(now.status, 200) << s.name;
      EXPECT_NE(now.body, before) << s.name << " gave the answer from before the change";
      EXPECT_EQ(s.reads->Hits(), hits) << s.name;
      if (after.empty()) after = now.body;
      EXPECT_EQ(now.body, after) << s.name;
      // And it is remembered again from here on.
      EXPECT_EQ(CallAt(s.port, alice, "GET", tc.read).body, after) << s.name;
      EXPECT_EQ(s.reads->Hits(), hits + 1) << s.name;
    }
  }
}

// The whole test runs once for each engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, SharedDatabaseApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
