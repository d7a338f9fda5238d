// Preferences through the real server on both engines.
#include <gtest/gtest.h>

#include "support/api_test.h"

namespace areas::preferences {
namespace {

namespace json = boost::json;

// Adds nothing to ApiTest; it exists so the suite can be parameterized by engine at the end of the
// file.
class PreferencesApi : public testsupport::ApiTest {};

TEST_P(PreferencesApi, ReplacedWholeAndReadBackAsStored) {
  auto ann = MakeUser("member");
  auto bob = MakeUser("member");
  // A user who never saved preferences reads an empty object, not null or an error.
  auto empty = Call(ann, "GET", "/api/preferences");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{}");
  ASSERT_EQ(Call(ann, "PUT", "/api/preferences", {{"theme", "light"}, {"units", "km"}}).status, 200);
  auto put = Call(ann, "PUT", "/api/preferences", {{"theme", "dark"}});
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.json, (json::object{{"theme", "dark"}}));
  EXPECT_EQ(Call(ann, "GET", "/api/preferences").json, (json::object{{"theme", "dark"}}));  // no merging
  // Writes by one user leave another user's preferences untouched.
  EXPECT_EQ(Call(bob, "GET", "/api/preferences").json, json::object{});

  // An array and a bare string are both rejected, and the value stored before them is still read
  // back afterwards.
  for (const json::value& bad : {json::value(json::array{"a"}), json::value("dark")}) {
    auto r = Call(ann, "PUT", "/api/preferences", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json.at("error"), "invalid request body");
  }
  EXPECT_EQ(Call(ann, "GET", "/api/preferences").json, (json::object{{"theme", "dark"}}));
}

// Runs every test once for each engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, PreferencesApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::preferences
