// Places and reactions end to end through the real router, on SQLite and
// PostgreSQL: the place scope, search, de-duplication, the reference check,
// the geographic searches and the reactions.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <cmath>
#include <set>
#include <thread>

#include "geo/geo.h"
#include "model/model.h"
#include "service/places.h"
#include "service/trips.h"
#include "support/api_test.h"

namespace areas::places {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// Gives "" when v is not an object, when the key is absent, or when its value is not a string, so
// an absent field and an empty one look the same.
std::string str(const json::value& v, std::string_view key) {
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// Accepts either a bare array or an object holding a "data" array, and gives an empty set for
// anything else. Duplicate names collapse, and an entry without a name adds "".
std::set<std::string> names(const json::value& list) {
  std::set<std::string> out;
  const json::array* a = list.if_array();
  if (!a && list.is_object() && list.as_object().contains("data")) a = list.at("data").if_array();
  if (!a) return out;
  for (const auto& p : *a) out.insert(str(p, "name"));
  return out;
}

// Runs on both engines (see the instantiation at the end). alice and bob share group, while
// stranger is an admin who owns otherGroup.
class PlacesApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Stops early when the base fixture skipped the engine or failed, so no users or groups are
    // made.
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("member");
    bob = MakeUser("member");
    stranger = MakeUser("admin");  // the admin role opens no place
    group = MakeGroup(alice, {bob});
    otherGroup = MakeGroup(stranger, {}, "Others");
  }

  struct PlaceSpec {
    std::string name;
    // The default position is the centre the nearby test searches around.
    double lat = 41.9, lng = 12.5;
    std::string category, country, city, address, notes;
    std::string status = "active";
  };
  // Writes through the service rather than the API, so no request checks run here. On failure the
  // test is marked failed but goes on with whatever ID the place holds.
  std::string makePlace(const std::string& groupID, const PlaceSpec& s) {
    model::Place p;
    p.GroupID = groupID;
    p.Name = s.name;
    p.Lat = s.lat;
    p.Lng = s.lng;
    p.Category = s.category;
    p.Country = s.country;
    p.City = s.city;
    p.Address = s.address;
    p.Notes = s.notes;
    p.Status = s.status;
    auto r = service::CreatePlace(db_, p);
    EXPECT_TRUE(r) << r.error().Text();
    return p.ID;
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    // Gives -1 when the query fails or yields no integer, which no expected count matches.
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  // A trip of the group with one stop; the place is used as the roles say.
  void useInTrip(const std::string& stopPlace, std::optional<std::string> arrival, std::optional<std::string> departure,
                 bool deletedTrip = false) {
    // An ASSERT in this void helper returns only from the helper; the calling test keeps running.
    model::Trip t;
    t.Title = "Rome";
    t.UserID = alice.id;
    t.GroupID = group;
    t.StartDate = *core::ParseRfc3339("2025-06-01T00:00:00Z");
    t.EndDate = *core::ParseRfc3339("2025-06-02T00:00:00Z");
    ASSERT_TRUE(service::CreateTrip(db_, t));
    // A stop needs a container, so the trip's first one by id is taken; the ASSERT fails if
    // CreateTrip made none.
    auto c = db_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? ORDER BY id LIMIT 1", t.ID);
    ASSERT_TRUE(c) << c.error().Text();
    model::TripStop st;
    st.TripID = t.ID;
    st.ContainerID = *c->Get<std::string>(0);
    st.PlaceID = stopPlace;
    st.ArrivalPlaceID = arrival;
    st.DeparturePlaceID = departure;
    ASSERT_TRUE(model::Create(db_, st));
    // The stop is written before the trip is deleted, so it survives only inside a deleted trip,
    // which CountReferences leaves out.
    if (deletedTrip) {
      ASSERT_TRUE(model::Delete(db_, t));
    }
  }

  Caller alice, bob, stranger;
  std::string group, otherGroup;
};

// ---- scope ----------------------------------------------------------------

TEST_P(PlacesApi, AnotherGroupSeesNothingAndGetsTheSame404s) {
  std::string mine = makePlace(group, {.name = "Trevi", .country = "Italy", .city = "Rome"});
  // A well-formed id of no row. With "not-an-id" and a foreign place, it must give the same 404
  // and error text on every route.
  std::string missing = "00000000-0000-4000-8000-000000000000";
  for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"PUT", ""}, {"DELETE", ""}, {"PUT", "/archive"}, {"PUT", "/unarchive"},
           {"GET", "/photo"}, {"POST", "/reactions"}, {"GET", "/reactions"}, {"DELETE", "/reactions"}}) {
    // GET and DELETE go without a body, and the other methods send an empty object.
    json::value body = method == "GET" || method == "DELETE" ? json::value(nullptr) : json::value(json::object{});
    auto foreign = Call(stranger, method, "/api/places/" + mine + suffix, body);
    auto absent = Call(stranger, method, "/api/places/" + missing + suffix, body);
    auto malformed = Call(stranger, method, "/api/places/not-an-id" + suffix, body);
    for (const auto* r : {&foreign, &absent, &malformed}) {
      EXPECT_EQ(r->status, 404) << method << suffix << " " << r->body;
      EXPECT_EQ(str(r->json, "error"), "place not found") << method << suffix;
    }
  }
  // Lists and searches leave it out; the place is untouched.
  for (std::string path : {"/api/places", "/api/places/filters", "/api/places/nearby?lat=41.9&lng=12.5",
                           "/api/places/bounds?sw_lat=41&sw_lng=12&ne_lat=42&ne_lng=13"}) {
    auto r = Call(stranger, "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    // Filter rows carry no "name", so a non-empty filters reply shows up as {""}. Any name at all
    // would mean a leak.
    EXPECT_TRUE(names(r.json).empty() || names(r.json) == std::set<std::string>{""}) << path << r.body;
    // alice finds Trevi in every list except /filters, whose rows have no name field.
    EXPECT_EQ(names(Call(alice, "GET", path).json).count("Trevi"), path.find("filters") == std::string::npos ? 1u : 0u)
        << path;
  }
  EXPECT_EQ(Call(alice, "GET", "/api/places/" + mine).status, 200);
  EXPECT_EQ(Call(bob, "GET", "/api/places/" + mine).status, 200);

  // A member who leaves the group loses the place everywhere.
  ASSERT_TRUE(db_.Exec("DELETE FROM group_members WHERE user_id = ?", bob.id));
  EXPECT_EQ(Call(bob, "GET", "/api/places/" + mine).status, 404);
  EXPECT_TRUE(names(Call(bob, "GET", "/api/places").json).empty());
  EXPECT_EQ(Call(bob, "DELETE", "/api/places/" + mine).status, 404);
}

// A place with no group matches no caller's scope, not even the admin's.
TEST_P(PlacesApi, PlacesWithoutGroupAreSeenByNobody) {
  model::Place p;
  p.Name = "Orphan";
  p.Lat = 41.9;
  p.Lng = 12.5;
  ASSERT_TRUE(service::CreatePlace(db_, p));
  EXPECT_EQ(Call(alice, "GET", "/api/places/" + p.ID).status, 404);
  EXPECT_EQ(Call(stranger, "GET", "/api/places/" + p.ID).status, 404);
}

// ---- list -----------------------------------------------------------------

TEST_P(PlacesApi, SearchMatchesWildcardsLiterally) {
  makePlace(group, {.name = "Shop 50%_off"});
  // This name contains neither "%" nor "_", so it matches only if those characters act as
  // wildcards.
  makePlace(group, {.name = "Shop 50x off"});  // "%" and "_" as wildcards would match this
  makePlace(group, {.name = "Quiet", .address = "Via 50%_OFF"});
  // In C++ source this is a single backslash.
  makePlace(group, {.name = "Notes", .notes = "back\\slash"});
  makePlace(group, {.name = "Town", .city = "Ab_cd"});
  makePlace(group, {.name = "Town2", .city = "Abxcd"});
  struct Case {
    std::string q;
    std::set<std::string> want;
  };
  // Queries are URL-encoded: %25 is "%" and %5C is "\". "50%_off" also matches the address "Via
  // 50%_OFF", because the search ignores case. "%20%20shop%20" trims to "shop". "b_c" matches
  // "Ab_cd" but not "Abxcd".
  for (const auto& [q, want] : std::vector<Case>{{"50%25_off", {"Shop 50%_off", "Quiet"}},
                                                  {"%25", {"Shop 50%_off", "Quiet"}},
                                                  {"b_c", {"Town"}},
                                                  {"%5C", {"Notes"}},
                                                  {"%20%20shop%20", {"Shop 50%_off", "Shop 50x off"}},
                                                  {"zzz", {}}}) {
    auto r = Call(alice, "GET", "/api/places?q=" + q);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(names(r.json), want) << q;
    // The reported total equals the number of matches, because every case fits on one page.
    EXPECT_EQ(r.json.at("total").as_int64(), std::int64_t(want.size())) << q;
  }
}

TEST_P(PlacesApi, ListFiltersAndPages) {
  makePlace(group, {.name = "Cafe A", .category = "cafe", .country = "Italy", .city = "Rome"});
  makePlace(group, {.name = "Park", .category = "park", .country = "Italy", .city = "Rome"});
  makePlace(group, {.name = "Bar B", .category = "bar", .country = "Italy", .city = "Milan"});
  makePlace(group, {.name = "Museum C", .category = "museum", .country = "France", .city = "Paris"});
  makePlace(group, {.name = "Old", .category = "cafe", .status = "archived"});
  makePlace(otherGroup, {.name = "Foreign", .category = "cafe"});
  struct Case {
    std::string query;
    std::set<std::string> want;
  };
  // "cafe, ,bar" splits into cafe and bar, and the blank piece is dropped. An empty category
  // filters nothing. The archived "Old" and the foreign place appear only under status=archived
  // and never, in turn. A group_id of another group, or one that is no id, gives an empty list and
  // not an error.
  for (const auto& [query, want] : std::vector<Case>{
           {"category=cafe,%20,bar", {"Cafe A", "Bar B"}},
           {"category=", {"Cafe A", "Park", "Bar B", "Museum C"}},
           {"category=zoo", {}},
           {"country=Italy", {"Cafe A", "Park", "Bar B"}},
           {"city=Paris", {"Museum C"}},
           {"group_id=" + group, {"Cafe A", "Park", "Bar B", "Museum C"}},
           {"group_id=" + otherGroup, {}},
           {"group_id=nonsense", {}},
           {"status=archived", {"Old"}},
           {"status=archived&category=bar", {}},
       }) {
    auto r = Call(alice, "GET", "/api/places?" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(names(r.json), want) << query;
  }
  // An unknown status is refused outright instead of being ignored.
  EXPECT_EQ(Call(alice, "GET", "/api/places?status=gone").status, 400);

  // Filters: countries with a city, per group, archived left out.
  auto f = Call(alice, "GET", "/api/places/filters");
  // Countries are sorted by name, and within a country cities are sorted by count, largest first:
  // Rome with 2 comes before Milan with 1. "Old" is archived and has no country, and the foreign
  // place is out of scope.
  EXPECT_EQ(json::serialize(f.json),
            R"({"data":[{"country":"France","city":"Paris","count":1},{"country":"Italy","city":"Rome","count":2},)"
            R"({"country":"Italy","city":"Milan","count":1}]})");
  EXPECT_EQ(json::serialize(Call(alice, "GET", "/api/places/filters?group_id=" + otherGroup).json), R"({"data":[]})");
}

TEST_P(PlacesApi, PagesAreNewestFirst) {
  // 35 places with distinct creation times.
  for (int i = 0; i < 35; ++i) {
    model::Place p{.GroupID = group, .Name = fmt::format("P{}", i)};
    // Each place is one second newer than the one before, so P34 is the newest.
    p.CreatedAt = core::Time::FromUnixMicros(1'700'000'000'000'000 + i * 1'000'000LL);
    ASSERT_TRUE(service::CreatePlace(db_, p));
  }
  // Newest first, 10 per page: page 1 is P34 to P25, page 2 is P24 to P15, page 3 is P14 to P5.
  auto r = Call(alice, "GET", "/api/places?page=3&limit=10");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json.at("total").as_int64(), 35);
  EXPECT_EQ(r.json.at("page").as_int64(), 3);
  EXPECT_EQ(r.json.at("limit").as_int64(), 10);
  const auto& data = r.json.at("data").as_array();
  ASSERT_EQ(data.size(), 10u);
  EXPECT_EQ(str(data[0], "name"), "P14");
  EXPECT_EQ(str(data[9], "name"), "P5");
  // Past the end: no rows, and still the count.
  auto past = Call(alice, "GET", "/api/places?page=9&limit=10");
  EXPECT_TRUE(past.json.at("data").as_array().empty());
  EXPECT_EQ(past.json.at("total").as_int64(), 35);
  // A page of no rows counts all the same.
  auto none = Call(alice, "GET", "/api/places?limit=0");
  EXPECT_TRUE(none.json.at("data").as_array().empty());
  EXPECT_EQ(none.json.at("total").as_int64(), 35);
  // Defaults for what is not a number.
  auto d = Call(alice, "GET", "/api/places?page=x&limit=1.5");
  EXPECT_EQ(d.json.at("page").as_int64(), 1);
  EXPECT_EQ(d.json.at("data").as_array().size(), 20u);
}

// ---- create, update -------------------------------------------------------

TEST_P(PlacesApi, CreateChecksInOrderAndNormalises) {
  struct Case {
    json::value body;
    int status;
    std::string error;
  };
  // The checks run in order: name first, then group_id, then whether the group is one of the
  // caller's. A foreign group and a malformed one give the same 404, and a field of the wrong type
  // is a 400.
  for (const auto& c : std::vector<Case>{
           {json::object{{"group_id", group}}, 400, "name is required"},
           {json::object{{"name", "X"}}, 400, "group_id is required"},
           {json::object{{"name", "X"}, {"group_id", otherGroup}}, 404, "group not found"},
           {json::object{{"name", "X"}, {"group_id", "nonsense"}}, 404, "group not found"},
           {json::object{{"name", 5}, {"group_id", group}}, 400, "invalid request body"},
           {json::object{{"name", "X"}, {"group_id", group}, {"metadata", "text"}}, 400, "invalid request body"},
       }) {
    auto r = Call(alice, "POST", "/api/places", c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(str(r.json, "error"), c.error) << json::serialize(c.body);
  }
  // None of the refused bodies wrote a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE group_id = ?", group), 0);

  // The category is trimmed. With no google_place_id the source is "manual", and the integer lng 2
  // reads back as 2.0.
  auto museum = Call(alice, "POST", "/api/places",
                     json::object{{"name", "Louvre"}, {"group_id", group}, {"category", "  museum "}, {"lat", 48.86},
                                  {"lng", 2}, {"metadata", json::object{{"k", "v"}}}});
  ASSERT_EQ(museum.status, 201) << museum.body;
  EXPECT_EQ(str(museum.json, "category"), "museum");
  EXPECT_EQ(str(museum.json, "source"), "manual");
  EXPECT_EQ(str(museum.json, "status"), "active");
  EXPECT_FALSE(museum.json.as_object().contains("google_place_id"));
  EXPECT_EQ(museum.json.at("metadata").at("k"), "v");
  EXPECT_EQ(museum.json.at("lng").to_number<double>(), 2.0);
  auto zoo = Call(alice, "POST", "/api/places", json::object{{"name", "Zoo"}, {"group_id", group}, {"category", "zoo"}});
  // A category outside the known set is stored as "", and missing metadata becomes an empty
  // object.
  EXPECT_EQ(str(zoo.json, "category"), "");
  EXPECT_EQ(json::serialize(zoo.json.at("metadata")), "{}");
}

// An editor who came in through a share link is in no group, yet finds and
// saves places in the trip's group; a viewer, or a trip of another group,
// opens nothing.
TEST_P(PlacesApi, TripEditorsUseThePlacesOfTheTripsGroup) {
  auto tripOf = [&](const Caller& owner, const std::string& groupID) {
    model::Trip t;
    t.Title = "Rome";
    t.UserID = owner.id;
    t.GroupID = groupID;
    EXPECT_TRUE(service::CreateTrip(db_, t));
    return t.ID;
  };
  std::string trip = tripOf(alice, group), foreignTrip = tripOf(stranger, otherGroup);
  Caller guest = MakeUser("member"), watcher = MakeUser("member");
  // guest edits trip and watcher only views it. guest is also a viewer of the foreign trip
  // (below), which tests the role per trip.
  for (const auto& [who, role] : {std::pair{&guest, "editor"}, {&watcher, "viewer"}}) {
    model::TripMember m{.TripID = trip, .UserID = who->id, .Role = role};
    ASSERT_TRUE(service::AddTripMember(db_, m));
  }
  model::TripMember elsewhere{.TripID = foreignTrip, .UserID = guest.id, .Role = "viewer"};
  ASSERT_TRUE(service::AddTripMember(db_, elsewhere));
  makePlace(group, {.name = "Trevi"});
  makePlace(otherGroup, {.name = "Louvre"});

  EXPECT_EQ(names(Call(guest, "GET", "/api/places?trip_id=" + trip).json), std::set<std::string>{"Trevi"});
  // Without trip_id, guest's own scope applies, and guest is in no group.
  EXPECT_EQ(names(Call(guest, "GET", "/api/places").json), std::set<std::string>{});
  auto pin = Call(guest, "POST", "/api/places", json::object{{"name", "Pin"}, {"trip_id", trip}, {"lat", 41.9}});
  ASSERT_EQ(pin.status, 201) << pin.body;
  // A place saved with only trip_id takes the trip's group.
  EXPECT_EQ(str(pin.json, "group_id"), group);
  // The group's own members see the guest's place as theirs.
  EXPECT_EQ(names(Call(bob, "GET", "/api/places").json), (std::set<std::string>{"Trevi", "Pin"}));

  struct Refusal {
    const Caller* who;
    std::string trip, group;
    int status;
    std::string error;
  };
  // A viewer gets 403 on either trip, while someone with no part in the trip, or a trip id that is
  // not one, gets 404. A group_id that differs from the trip's group is a 400.
  for (const auto& r : std::vector<Refusal>{
           {&watcher, trip, "", 403, "viewers cannot edit this trip"},
           {&guest, foreignTrip, "", 403, "viewers cannot edit this trip"},
           {&bob, foreignTrip, "", 404, "trip not found"},
           {&guest, "nonsense", "", 404, "trip not found"},
           {&guest, trip, otherGroup, 400, "group_id is not the trip's group"},
       }) {
    json::object body{{"name", "Sneaky"}, {"trip_id", r.trip}};
    if (!r.group.empty()) body["group_id"] = r.group;
    auto created = Call(*r.who, "POST", "/api/places", body);
    EXPECT_EQ(created.status, r.status) << r.trip << " " << r.group;
    EXPECT_EQ(str(created.json, "error"), r.error) << r.trip << " " << r.group;
    // Only the cases without a group_id are checked again as a list; listing must refuse with the
    // same status and text as saving.
    if (!r.group.empty()) continue;
    auto listed = Call(*r.who, "GET", "/api/places?trip_id=" + r.trip);
    EXPECT_EQ(listed.status, r.status) << r.trip;
    EXPECT_EQ(str(listed.json, "error"), r.error) << r.trip;
  }
  // No refusal, from saving or listing, left a place behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE name = ?", "Sneaky"), 0);
}

TEST_P(PlacesApi, CreateWithAKnownGooglePlaceRevivesTheArchivedOne) {
  auto first = Call(alice, "POST", "/api/places",
                    json::object{{"name", "Pantheon"}, {"group_id", group}, {"google_place_id", "ChIJ123"}});
  ASSERT_EQ(first.status, 201) << first.body;
  std::string id = str(first.json, "id");
  EXPECT_EQ(str(first.json, "source"), "google");
  ASSERT_EQ(Call(alice, "PUT", "/api/places/" + id + "/archive").status, 200);

  // The Google id is trimmed before matching. The archived place comes back active with 200, and
  // its original name is kept over the new one.
  auto again = Call(bob, "POST", "/api/places",
                    json::object{{"name", "Other name"}, {"group_id", group}, {"google_place_id", "  ChIJ123 "}});
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(str(again.json, "id"), id);
  EXPECT_EQ(str(again.json, "status"), "active");
  EXPECT_EQ(str(again.json, "name"), "Pantheon");
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE group_id = ?", group), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE id = ? AND status = 'active'", id), 1);

  // Active: the same place, unchanged. Another group: a place of its own.
  auto third = Call(alice, "POST", "/api/places", json::object{{"name", "P"}, {"group_id", group}, {"google_place_id", "ChIJ123"}});
  // An active place with the same Google id is returned as it is, with 200 instead of 201.
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(str(third.json, "id"), id);
  auto elsewhere = Call(stranger, "POST", "/api/places",
                        json::object{{"name", "P"}, {"group_id", otherGroup}, {"google_place_id", "ChIJ123"}});
  // The match is made within one group only, so another group gets a new place.
  EXPECT_EQ(elsewhere.status, 201);
  EXPECT_NE(str(elsewhere.json, "id"), id);
}

TEST_P(PlacesApi, UpdateWritesOnlyWhatIsGiven) {
  std::string id = makePlace(group, {.name = "Trevi", .category = "park", .city = "Rome", .notes = "coins"});
  // "zoo" is no known category, so it clears the category. A null notes counts as not given and
  // keeps "coins". status and group_id in the body are ignored, lat is changed, and metadata is
  // replaced.
  auto r = Call(bob, "PUT", "/api/places/" + id,
                json::object{{"name", "Fontana di Trevi"}, {"category", "zoo"}, {"notes", nullptr}, {"lat", 41},
                             {"metadata", json::object{{"a", 1}}}, {"status", "archived"}, {"group_id", otherGroup}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::serialize(r.json), R"({"message":"updated"})");
  auto p = Call(alice, "GET", "/api/places/" + id);
  EXPECT_EQ(str(p.json, "name"), "Fontana di Trevi");
  EXPECT_EQ(str(p.json, "category"), "");
  EXPECT_EQ(str(p.json, "notes"), "coins");
  EXPECT_EQ(str(p.json, "city"), "Rome");
  EXPECT_EQ(str(p.json, "status"), "active");
  EXPECT_EQ(str(p.json, "group_id"), group);
  EXPECT_EQ(p.json.at("lat").to_number<double>(), 41.0);
  EXPECT_EQ(json::serialize(p.json.at("metadata")), R"({"a":1})");

  // An empty body changes nothing and still succeeds, while a field of the wrong type is a 400.
  EXPECT_EQ(Call(bob, "PUT", "/api/places/" + id, json::object{}).status, 200);
  auto bad = Call(bob, "PUT", "/api/places/" + id, json::object{{"lat", "north"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(str(bad.json, "error"), "invalid request body");
}

// ---- archive, delete ------------------------------------------------------

TEST_P(PlacesApi, ArchiveHidesFromListsButNotFromGet) {
  std::string id = makePlace(group, {.name = "Trevi"});
  // Archiving twice still gives the same reply.
  for (int i = 0; i < 2; ++i) {  // twice: still 200
    auto r = Call(alice, "PUT", "/api/places/" + id + "/archive");
    EXPECT_EQ(json::serialize(r.json), R"({"message":"archived"})");
  }
  EXPECT_TRUE(names(Call(alice, "GET", "/api/places").json).empty());
  EXPECT_EQ(names(Call(alice, "GET", "/api/places?status=archived").json), std::set<std::string>{"Trevi"});
  // A single read finds an archived place; only lists hide it.
  EXPECT_EQ(str(Call(alice, "GET", "/api/places/" + id).json, "status"), "archived");
  EXPECT_EQ(json::serialize(Call(alice, "PUT", "/api/places/" + id + "/unarchive").json), R"({"message":"unarchived"})");
  EXPECT_EQ(names(Call(alice, "GET", "/api/places").json), std::set<std::string>{"Trevi"});
}

TEST_P(PlacesApi, DeleteRefusesByKindOfReference) {
  struct Case {
    const char* name;
    bool asStop, asAccess, deletedTrip;
    int status;
    std::string error;
    std::int64_t trips, access;
  };
  // trips is the number of stops on live trips that use the place in any role. In "both", one stop
  // uses the place as stop and as departure, so trips is 1, access is 1, and the stop is counted
  // once.
  for (const auto& c : std::vector<Case>{
           {"stop", true, false, false, 409, "place is used as a trip stop", 1, 0},
           {"access", false, true, false, 409, "place is used as an arrival or departure point", 1, 1},
           {"both", true, true, false, 409, "place is used as a trip stop and as an arrival or departure point", 1, 1},
           {"deleted trip", true, false, true, 200, "", 0, 0},
       }) {
    std::string id = makePlace(group, {.name = c.name});
    std::string other = makePlace(group, {.name = std::string(c.name) + " other"});
    if (c.asAccess) {
      // For access alone, the stop's own place is the other place, so only the departure refers to
      // id.
      useInTrip(c.asStop ? id : other, std::nullopt, id, c.deletedTrip);
    } else {
      useInTrip(id, std::nullopt, std::nullopt, c.deletedTrip);
    }
    auto r = Call(alice, "DELETE", "/api/places/" + id);
    EXPECT_EQ(r.status, c.status) << c.name << r.body;
    if (c.status == 409) {
      EXPECT_EQ(str(r.json, "error"), c.error) << c.name;
      EXPECT_EQ(str(r.json, "code"), "HAS_REFERENCES");
      EXPECT_EQ(r.json.at("trip_count").as_int64(), c.trips) << c.name;
      EXPECT_EQ(r.json.at("access_point_count").as_int64(), c.access) << c.name;
      EXPECT_EQ(r.json.at("photo_count").as_int64(), 0);
      // A refused delete leaves the place readable.
      EXPECT_EQ(Call(alice, "GET", "/api/places/" + id).status, 200) << c.name;
    } else {
      EXPECT_EQ(Call(alice, "GET", "/api/places/" + id).status, 404) << c.name;
    }
  }
}

TEST_P(PlacesApi, DeleteKeepsThePhotosWithoutPlace) {
  std::string id = makePlace(group, {.name = "Trevi"});
  model::Photo photo;
  photo.PlaceID = id;
  photo.R2Key = "photos/a.jpg";
  ASSERT_TRUE(model::Create(db_, photo));
  auto r = Call(alice, "DELETE", "/api/places/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::serialize(r.json), R"({"message":"deleted"})");
  // Deleting sets deleted_at instead of removing the row, and the place's photos stay with
  // place_id cleared; a second delete then finds nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE id = ? AND place_id IS NULL", photo.ID), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM places WHERE id = ? AND deleted_at IS NOT NULL", id), 1);
  EXPECT_EQ(Call(alice, "DELETE", "/api/places/" + id).status, 404);
}

// ---- nearby, bounds -------------------------------------------------------

TEST_P(PlacesApi, NearbyIncludesTheRadiusAndKeepsTheNearest50) {
  const double lat = 41.9, lng = 12.5;
  // The farthest latitude due north still within 5000 m, and the next one out.
  double inside = lat + 5000 / geo::kMetersPerDegree;
  while (geo::HaversineMeters(lat, lng, inside, lng) > 5000) inside = std::nextafter(inside, 0.0);
  double outside = lat + 5000.1 / geo::kMetersPerDegree;
  makePlace(group, {.name = "edge", .lat = inside, .lng = lng});
  makePlace(group, {.name = "beyond", .lat = outside, .lng = lng});
  makePlace(group, {.name = "archived", .lat = lat, .lng = lng + 0.001, .status = "archived"});
  makePlace(otherGroup, {.name = "foreign", .lat = lat, .lng = lng});
  // This uses the default radius, which this test measures as 5000 m. The archived place and the
  // foreign one are left out even though they lie at the centre.
  auto r = Call(alice, "GET", "/api/places/nearby?lat=41.9&lng=12.5");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(names(r.json), std::set<std::string>{"edge"});
  EXPECT_LE(r.json.as_array()[0].at("distance_meters").to_number<double>(), 5000.0);
  EXPECT_GT(r.json.as_array()[0].at("distance_meters").to_number<double>(), 4999.99);

  // A latitude of 0 counts as missing, and so do an absent lng, text and NaN.
  for (std::string q : {"lat=0&lng=12.5", "lat=41.9", "lat=x&lng=12.5", "lat=nan&lng=1"}) {
    auto bad = Call(alice, "GET", "/api/places/nearby?" + q);
    EXPECT_EQ(bad.status, 400) << q;
    EXPECT_EQ(str(bad.json, "error"), "lng and lat are required") << q;
  }

  // 60 within a kilometre: the 50 nearest, nearest first.
  std::vector<model::Place> many(60);
  for (int i = 0; i < 60; ++i) {
    many[i].GroupID = group;
    many[i].Name = fmt::format("n{}", i);
    // Place n_i lies (i+1)·0.0001° north, about 11 m per step, so distance order is index order
    // and all 60 lie within the 1 km radius.
    many[i].Lat = lat + (i + 1) * 0.0001;
    many[i].Lng = lng;
  }
  ASSERT_TRUE(model::CreateMany(db_, std::span<model::Place>(many)));
  auto near = Call(alice, "GET", "/api/places/nearby?lat=41.9&lng=12.5&radius=1&group_id=" + group);
  ASSERT_EQ(near.status, 200);
  const auto& a = near.json.as_array();
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(str(a[0], "name"), "n0");
  EXPECT_EQ(str(a[49], "name"), "n49");
  EXPECT_TRUE(Call(alice, "GET", "/api/places/nearby?lat=41.9&lng=12.5&group_id=" + otherGroup).json.as_array().empty());
}

TEST_P(PlacesApi, InBoundsReturnsTheCallersPlacesBehindManyForeignOnes) {
  // 600 foreign places crowd the box, yet alice still gets her 3. Scope is applied before the
  // limit, which the stranger's reply shows to be 500.
  std::vector<model::Place> foreign(600);
  for (int i = 0; i < 600; ++i) {
    foreign[i].GroupID = otherGroup;
    foreign[i].Name = fmt::format("f{}", i);
    foreign[i].Lat = 41.9;
    foreign[i].Lng = 12.5;
  }
  ASSERT_TRUE(model::CreateMany(db_, std::span<model::Place>(foreign)));
  for (int i = 0; i < 3; ++i) makePlace(group, {.name = fmt::format("mine{}", i), .lat = 41.95, .lng = 12.45});
  // Latitude 43 lies north of the box's ne_lat of 42.
  makePlace(group, {.name = "outside", .lat = 43, .lng = 12.45});
  auto r = Call(alice, "GET", "/api/places/bounds?sw_lat=41&sw_lng=12&ne_lat=42&ne_lng=13");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(names(r.json), (std::set<std::string>{"mine0", "mine1", "mine2"}));
  // A box drawn the wrong way round holds nothing.
  EXPECT_TRUE(Call(alice, "GET", "/api/places/bounds?sw_lat=42&sw_lng=13&ne_lat=41&ne_lng=12").json.as_array().empty());
  EXPECT_EQ(Call(stranger, "GET", "/api/places/bounds?sw_lat=41&sw_lng=12&ne_lat=42&ne_lng=13").json.as_array().size(),
            500u);
}

// ---- reactions ------------------------------------------------------------

TEST_P(PlacesApi, RatingsReplaceTheCallersOwn) {
  std::string id = makePlace(group, {.name = "Trevi", .status = "archived"});  // archived places take ratings too
  std::string path = "/api/places/" + id + "/reactions";
  struct Case {
    json::value body;
    std::int64_t stored;
  };
  // A body without a rating stores 0, and values such as 42 and -3 are stored as given. After each
  // post alice still has exactly one row.
  for (const auto& c : std::vector<Case>{{json::object{{"rating", 4}}, 4},
                                         {json::object{}, 0},
                                         {json::object{{"rating", 42}}, 42},
                                         {json::object{{"rating", -3}}, -3}}) {
    auto r = Call(alice, "POST", path, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("rating").as_int64(), c.stored);
    EXPECT_EQ(str(r.json, "type"), "rated");
    EXPECT_EQ(count("SELECT COUNT(*) FROM place_interactions WHERE place_id = ?", id), 1);
  }
  ASSERT_EQ(Call(bob, "POST", path, json::object{{"rating", 5}}).status, 200);
  auto list = Call(stranger, "GET", path);
  EXPECT_EQ(list.status, 404);
  list = Call(alice, "GET", path);
  EXPECT_EQ(list.json.at("data").as_array().size(), 2u);

  auto bad = Call(alice, "POST", path, json::object{{"rating", "five"}});
  EXPECT_EQ(bad.status, 400);
  // The reactions routes word a bad body differently from the places routes.
  EXPECT_EQ(json::serialize(bad.json), R"({"error":"invalid body"})");

  // Deleting with no rating left is still 204. Only alice's rating is removed, and bob's remains.
  EXPECT_EQ(Call(alice, "DELETE", path).status, 204);
  EXPECT_EQ(Call(alice, "DELETE", path).status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM place_interactions WHERE place_id = ?", id), 1);
}

TEST_P(PlacesApi, ConcurrentRatingsLeaveOneRow) {
  std::string id = makePlace(group, {.name = "Trevi"});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // 40 posts by one user on one place; the replies are not checked, only that one row is left in
    // the end.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) Call(alice, "POST", "/api/places/" + id + "/reactions", json::object{{"rating", i}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM place_interactions WHERE place_id = ?", id), 1);
}

// Each test runs once per engine, and the engine's name goes into the test name.
INSTANTIATE_TEST_SUITE_P(Engines, PlacesApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::places
