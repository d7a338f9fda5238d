// The inbox end to end on SQLite and PostgreSQL: each user sees and
// changes only their own items.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "model/model.h"
#include "support/api_test.h"

namespace areas::inbox {
namespace {

namespace json = boost::json;
using testsupport::Caller;

// Returns "" when v is not an object, the key is absent or the field is not a string.
std::string str(const json::value& v, std::string_view key) {
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

class InboxApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Users are made only if the base setup ran and did not fail fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("member");
    // Bob is an admin, to show that admins get no access to others' items either.
    bob = MakeUser("admin");  // no administrator override either
  }
  // Posts an item and returns its id; a non-201 reply is recorded and gives "".
  std::string add(const Caller& who, json::object body) {
    auto r = Call(who, "POST", "/api/inbox", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json, "id");
  }
  Caller alice, bob;
};

TEST_P(InboxApi, CreateFillsDefaultsAndNeedsUrlOrNote) {
  auto r = Call(alice, "POST", "/api/inbox", json::object{{"note", "try the gelato"}});
  ASSERT_EQ(r.status, 201) << r.body;
  // An item posted with only a note gets kind "auto", status "pending", an empty url, no result
  // key and a null processed_at.
  EXPECT_EQ(str(r.json, "kind"), "auto");
  EXPECT_EQ(str(r.json, "status"), "pending");
  EXPECT_EQ(str(r.json, "url"), "");
  EXPECT_EQ(str(r.json, "created_by"), alice.id);
  EXPECT_FALSE(r.json.as_object().contains("result"));
  EXPECT_TRUE(r.json.at("processed_at").is_null());
  EXPECT_EQ(str(Call(alice, "POST", "/api/inbox", json::object{{"url", "https://x.test"}, {"kind", "map"}}).json, "kind"),
            "map");

  for (const auto& [body, error] : std::vector<std::pair<json::object, std::string>>{
           {json::object{}, "url or note is required"},
           {json::object{{"url", ""}, {"note", ""}}, "url or note is required"},
           {json::object{{"url", 7}}, "invalid request body"}}) {
    auto bad = Call(alice, "POST", "/api/inbox", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(str(bad.json, "error"), error);
  }
}

TEST_P(InboxApi, ListIsTheCallersNewestFirst) {
  for (int i = 0; i < 5; ++i) {
    model::InboxItem item;
    item.Note = fmt::format("n{}", i);
    item.CreatedBy = alice.id;
    // The five items are one second apart and odd i is "done". Newest first gives n4..n0, "done"
    // gives n3 and n1, and an unknown status gives an empty list.
    item.Status = i % 2 ? "done" : "pending";
    item.CreatedAt = core::Time::FromUnixMicros(1'700'000'000'000'000 + i * 1'000'000LL);
    ASSERT_TRUE(model::Create(db_, item));
  }
  add(bob, {{"note", "bob's"}});
  auto notes = [&](const std::string& query) {
    std::vector<std::string> out;
    auto r = Call(alice, "GET", "/api/inbox" + query);
    EXPECT_EQ(r.status, 200);
    for (const auto& item : r.json.at("data").as_array()) out.push_back(str(item, "note"));
    return out;
  };
  EXPECT_EQ(notes(""), (std::vector<std::string>{"n4", "n3", "n2", "n1", "n0"}));
  EXPECT_EQ(notes("?limit=3"), (std::vector<std::string>{"n4", "n3", "n2"}));
  EXPECT_EQ(notes("?status=done"), (std::vector<std::string>{"n3", "n1"}));
  EXPECT_EQ(notes("?status=none"), std::vector<std::string>{});
}

TEST_P(InboxApi, UpdateStampsTerminalStatuses) {
  std::string id = add(alice, {{"url", "https://x.test"}});
  std::string path = "/api/inbox/" + id;

  // An empty body changes nothing and still answers 200 with the item.
  auto same = Call(alice, "PUT", path, json::object{});
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(str(same.json, "status"), "pending");

  auto processing = Call(alice, "PUT", path, json::object{{"status", "processing"}});
  EXPECT_EQ(str(processing.json, "status"), "processing");
  // "processing" is not terminal, so no stamp is set.
  EXPECT_TRUE(processing.json.at("processed_at").is_null());

  auto done = Call(alice, "PUT", path, json::object{{"status", "done"}, {"result", json::object{{"place_id", "p1"}}}});
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(str(done.json, "status"), "done");
  EXPECT_FALSE(done.json.at("processed_at").is_null());
  EXPECT_EQ(str(done.json.at("result"), "place_id"), "p1");

  // Back to pending keeps the stamp.
  auto again = Call(alice, "PUT", path, json::object{{"status", "pending"}});
  EXPECT_EQ(again.json.at("processed_at"), done.json.at("processed_at"));

  // A result that is not an object is refused.
  EXPECT_EQ(Call(alice, "PUT", path, json::object{{"result", "text"}}).status, 400);
}

TEST_P(InboxApi, OtherUsersItemsAreMissing) {
  std::string id = add(alice, {{"note", "mine"}});
  // Another user's item answers 404 with the same text as a nonexistent one, for PUT and DELETE
  // alike.
  for (const char* method : {"PUT", "DELETE"}) {
    auto r = Call(bob, method, std::string("/api/inbox/") + id, json::object{{"status", "done"}});
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(str(r.json, "error"), "inbox item not found");
    EXPECT_EQ(Call(bob, method, "/api/inbox/nonsense", json::object{}).status, 404);
  }
  EXPECT_TRUE(Call(bob, "GET", "/api/inbox").json.at("data").as_array().empty());
  EXPECT_EQ(Call(alice, "DELETE", "/api/inbox/" + id).status, 204);
  // Deleting again finds nothing.
  EXPECT_EQ(Call(alice, "DELETE", "/api/inbox/" + id).status, 404);
}

INSTANTIATE_TEST_SUITE_P(Engines, InboxApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::inbox
