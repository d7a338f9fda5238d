// The itinerary end to end: trip places and slots through the real router,
// answers and database state checked, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "logging/logger.h"
#include "model/model.h"
#include "service/trips.h"
#include "support/api_test.h"

namespace handler {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;

// Returns "" when v is not an object, when the key is missing, or when the value is not a string.
// Tests comparing against "" therefore cannot tell an absent field from an empty one. For example,
// str(json::array{}, "id") gives "".
std::string str(const json::value& v, std::string_view key) {
  const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// Joins the message and the code so that a single expectation checks both, as in "trip not found /
// HTTP_404".
std::string errorOf(const ApiReply& r) { return str(r.json, "error") + " / " + str(r.json, "code"); }

// Where a stop is, as the database has it.
struct StopState {
  std::string containerID;
  std::string kind;
  // The -1 defaults survive only when stopState found no row. A container whose day_number is NULL
  // reads as 0 here, because of the COALESCE in stopState's query.
  std::int64_t day = -1;
  std::int64_t order = -1;
  // Scanned from the stop's is_alternative column. The API never sends this field, so only a
  // database read can check it.
  bool alternative = false;
  std::string notes;
};

// The fixture runs every test once per database engine, through TEST_P and the instantiation at
// the end. Three callers share the trip. The creator owns the group and the trip. viewer is a trip
// member with the "viewer" role. stranger has no link to the trip at all.
class ItineraryApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Stops when the base set-up skipped this engine or failed fatally, so nothing further is
    // built on a database that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("sharer");
    viewer = MakeUser("member");
    stranger = MakeUser("member");
    group = MakeGroup(alice);
    // A 3-day trip makes day numbers 1 to 3 valid for stops. Several tests use day 4 as the first
    // day outside the trip.
    trip = makeTrip(3);
    // Only viewer gets a membership row. That is why viewer's writes get 403 while stranger's
    // calls get 404.
    model::TripMember m;
    m.TripID = trip;
    m.UserID = viewer.id;
    m.Role = "viewer";
    ASSERT_TRUE(model::Create(db_, m));
    colosseum = MakePlace(group, "Colosseum");
    forum = MakePlace(group, "Forum");
  }

  // The end day is spliced into the date text as a single digit. makeTrip(3) therefore spans the
  // first to the third of the month, which gives three day numbers.
  std::string makeTrip(int days) {
    model::Trip t;
    t.Title = "Rome";
    t.UserID = alice.id;
    t.GroupID = group;
    t.StartDate = *core::ParseRfc3339("2025-06-01T00:00:00Z");
    t.EndDate = *core::ParseRfc3339("2025-06-0" + std::to_string(days) + "T00:00:00Z");
    auto r = service::CreateTrip(db_, t);
    // This uses EXPECT, not ASSERT. After a failed create the test goes on, and the returned id
    // may then be empty.
    EXPECT_TRUE(r) << r.error().Text();
    return t.ID;
  }

  // Unlike the base MakePlace, this sets a category and fixed coordinates. Access-point rules
  // depend on the category, and the list test checks arrival_place_lat against this 41.9.
  std::string makePlace(const std::string& groupID, const std::string& name, const std::string& category) {
    model::Place p;
    p.GroupID = groupID;
    p.Name = name;
    p.Category = category;
    p.Lat = 41.9;
    p.Lng = 12.5;
    auto r = model::Create(db_, p);
    EXPECT_TRUE(r) << r.error().Text();
    return p.ID;
  }

  // Tests then check that a deleted place still shows in the list, but is refused as the place or
  // access point of a new stop.
  void deletePlace(const std::string& id) {
    model::Place p;
    p.ID = id;
    ASSERT_TRUE(model::Delete(db_, p));
  }

  std::string path(std::string_view suffix = "") const { return "/api/trips/" + trip + std::string(suffix); }

  // A stop through the API; "" when the add failed.
  std::string addStop(json::object body) {
    auto r = Call(alice, "POST", path("/places"), body);
    // A failed add is only an EXPECT failure. The returned "" then makes later calls on that id
    // hit 404 rather than crash.
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json, "id");
  }

  // Defaults to order 1 and type "lunch". Callers pass an order when two blocks on one day must
  // tie or be ordered.
  std::string makeBlock(std::int64_t day, std::int64_t order = 1, const std::string& type = "lunch") {
    auto r = Call(alice, "POST", path("/slots"), json::object{{"day_number", day}, {"slot_type", type}, {"order", order}});
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json, "id");
  }

  // Reads the database directly, not the API. Kind and day come from the joined container, not the
  // stop, so moving a block's day shows up on its stops here. NULL notes read as "".
  StopState stopState(const std::string& stopID) {
    StopState s;
    auto row = db_.QueryOne(
        R"(SELECT st.container_id, c.kind, COALESCE(c.day_number, 0), st."order", st.is_alternative,
                  COALESCE(st.personal_notes, '')
           FROM trip_stops st JOIN trip_containers c ON c.id = st.container_id WHERE st.id = ?)",
        stopID);
    EXPECT_TRUE(row) << "stop " << stopID << ": " << row.error().Text();
    if (row) {
      EXPECT_TRUE(row->Scan(s.containerID, s.kind, s.day, s.order, s.alternative, s.notes));
    }
    return s;
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    // -1 marks a failed query or a non-integer column. No real count can equal it.
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
  std::int64_t stopCount() { return count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip); }

  json::array list() {
    auto r = Call(alice, "GET", path("/places"));
    EXPECT_EQ(r.status, 200) << r.body;
    // Yields an empty array when the body is not an object, so callers' loops stay harmless. A
    // body that is an object but lacks "data" would still throw from at().
    return r.json.is_object() ? r.json.at("data").as_array() : json::array{};
  }

  Caller alice, viewer, stranger;
  std::string group, trip, colosseum, forum;
};

// ---- adding -------------------------------------------------------------

TEST_P(ItineraryApi, AddPlacePicksTheContainerFromDayOrSlot) {
  // The block sits on day 2. The last case shows that a slot overrides a contradicting day_number:
  // the stop lands on day 2, not day 1.
  std::string block = makeBlock(2);
  struct Case {
    const char* name;
    json::object body;
    std::string kind;
    std::int64_t day;
  };
  const Case cases[] = {
      {"no day means day 1", {}, "unscheduled", 1},
      {"day 0 is the shortlist", {{"day_number", 0}}, "shortlist", 0},
      {"a later day", {{"day_number", 3}}, "unscheduled", 3},
      {"a block wins over the day", {{"slot_id", block}, {"day_number", 1}}, "block", 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The case is const, so the body is copied before place_id is added.
    json::object body = tc.body;
    body["place_id"] = colosseum;
    auto r = Call(alice, "POST", path("/places"), body);
    ASSERT_EQ(r.status, 201) << r.body;
    const auto& o = r.json.as_object();
    EXPECT_EQ(str(r.json, "container_kind"), tc.kind);
    EXPECT_EQ(o.at("day_number").as_int64(), tc.day);
    EXPECT_EQ(o.at("order").as_int64(), 0);  // not appended: the body's order, 0 by default
    EXPECT_EQ(o.at("is_backup").as_bool(), false);
    // Unset optional fields come in two shapes. is_alternative and arrival_place_id are left out
    // of the answer, while visited_at and slot_id are present as null.
    EXPECT_FALSE(o.contains("is_alternative"));
    EXPECT_FALSE(o.contains("arrival_place_id"));
    EXPECT_TRUE(o.at("visited_at").is_null());
    if (tc.kind == "block") {
      EXPECT_EQ(str(r.json, "slot_id"), block);
    } else {
      EXPECT_TRUE(o.at("slot_id").is_null());
    }
    auto state = stopState(str(r.json, "id"));
    EXPECT_EQ(state.kind, tc.kind);
    EXPECT_EQ(state.day, tc.day);
    // The database row and the answer must name the same container, so the answer is not built
    // from the request alone.
    EXPECT_EQ(state.containerID, str(r.json, "container_id"));
  }
  // The same place twice on one day is two stops.
  EXPECT_EQ(stopCount(), 4);
}

TEST_P(ItineraryApi, AddPlaceRefusesBadInputAndChangesNothing) {
  // The foreign place belongs to stranger's group, and gone belongs to this group but has been
  // deleted. Both must read as "place not found".
  std::string otherGroup = MakeGroup(stranger, {}, "Others");
  std::string foreign = MakePlace(otherGroup, "Elsewhere");
  std::string gone = MakePlace(group, "Gone");
  deletePlace(gone);
  struct Case {
    const char* name;
    json::object body;
    int status;
    std::string error;
  };
  // A fractional or text day fails body decoding before any range check, so it gets the generic
  // message. A negative day has its own message on add, although the update endpoint reports it as
  // out of the trip's dates. These endpoints answer with codes of the form HTTP_<status>, unlike
  // the slot endpoints' named codes.
  const Case cases[] = {
      {"beyond the trip", {{"place_id", colosseum}, {"day_number", 4}}, 400, "day is outside the trip's dates"},
      {"negative day", {{"place_id", colosseum}, {"day_number", -1}}, 400, "day_number cannot be negative"},
      {"no place", {{"day_number", 1}}, 400, "place_id is required"},
      {"day as text", {{"place_id", colosseum}, {"day_number", "1"}}, 400, "invalid request body"},
      {"fractional day", {{"place_id", colosseum}, {"day_number", 1.5}}, 400, "invalid request body"},
      {"backup as text", {{"place_id", colosseum}, {"is_backup", "yes"}}, 400, "invalid request body"},
      {"place of another group", {{"place_id", foreign}}, 404, "place not found"},
      {"deleted place", {{"place_id", gone}}, 404, "place not found"},
      {"malformed place id", {{"place_id", "'; DROP TABLE places; --"}}, 404, "place not found"},
      {"unknown slot", {{"place_id", colosseum}, {"slot_id", model::NewID()}}, 404, "slot not found"},
      {"malformed slot", {{"place_id", colosseum}, {"slot_id", "x"}}, 404, "slot not found"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Call(alice, "POST", path("/places"), tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(str(r.json, "error"), tc.error);
    EXPECT_EQ(str(r.json, "code"), "HTTP_" + std::to_string(tc.status));
  }
  // Not JSON at all.
  auto raw = Call(alice, "POST", path("/places"), json::string("place"));
  EXPECT_EQ(raw.status, 400);
  // None of the twelve refused requests left a stop behind.
  EXPECT_EQ(stopCount(), 0);
}

// ---- the list -------------------------------------------------------------

TEST_P(ItineraryApi, ListAnswersShortlistFirstThenDaysWithUnscheduledBeforeBlocks) {
  // Stops are added out of display order. Day 1 order 0 comes first, then order 1, then the
  // block's stop. Its container has order 1, so it sorts after the day's own stops even though its
  // stop order is 0.
  std::string parking = makePlace(group, "Garage", "parking");
  std::string block = makeBlock(1, 1);
  std::string inBlock = addStop({{"place_id", forum}, {"slot_id", block}, {"personal_notes", "lunch here"}});
  std::string day2 = addStop({{"place_id", colosseum}, {"day_number", 2}});
  std::string day1b = addStop({{"place_id", forum}, {"day_number", 1}, {"order", 1}});
  std::string day1a = addStop({{"place_id", colosseum}, {"day_number", 1}, {"order", 0}, {"arrival_place_id", parking}});
  std::string shortlisted = addStop({{"place_id", forum}, {"day_number", 0}, {"is_backup", true}});

  auto rows = list();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(str(row, "id"));
  EXPECT_EQ(ids, (std::vector<std::string>{shortlisted, day1a, day1b, inBlock, day2}));
  // The size is asserted after the ids comparison and before rows[0] to rows[3] are indexed, so a
  // short answer fails instead of throwing.
  ASSERT_EQ(rows.size(), 5u);

  const auto& first = rows[0].as_object();
  EXPECT_EQ(first.at("day_number").as_int64(), 0);
  EXPECT_EQ(str(first, "container_kind"), "shortlist");
  EXPECT_EQ(first.at("is_backup").as_bool(), true);
  EXPECT_TRUE(first.at("slot_id").is_null());
  // Slot columns are present as null for a stop outside a block.
  for (const char* key : {"slot_type", "slot_start_time", "slot_end_time", "slot_order"}) {
    EXPECT_TRUE(first.at(key).is_null()) << key;
  }
  // Stop extras are left out entirely when unset, so clients must test for presence, not null, on
  // these keys.
  for (const char* key : {"transit_from_prev", "transit_mode_override", "arrival_place_id", "departure_place_id",
                          "departure_place_name", "photo_url", "is_alternative"}) {
    EXPECT_FALSE(first.contains(key)) << key;
  }
  EXPECT_EQ(str(first, "place_name"), "Forum");
  EXPECT_EQ(str(first, "place_status"), "active");
  EXPECT_EQ(str(first, "source"), "manual");
  EXPECT_TRUE(first.at("metadata").is_object());
  EXPECT_NEAR(first.at("lat").to_number<double>(), 41.8902, 1e-9);

  // This is day1a, the stop created with arrival_place_id. Its access place comes back with its
  // name, category and coordinates.
  const auto& withAccess = rows[1].as_object();
  EXPECT_EQ(str(withAccess, "arrival_place_id"), parking);
  EXPECT_EQ(str(withAccess, "arrival_place_name"), "Garage");
  EXPECT_EQ(str(withAccess, "arrival_place_category"), "parking");
  EXPECT_NEAR(withAccess.at("arrival_place_lat").to_number<double>(), 41.9, 1e-9);

  const auto& blockRow = rows[3].as_object();
  EXPECT_EQ(str(blockRow, "slot_id"), block);
  EXPECT_EQ(str(blockRow, "slot_type"), "lunch");
  EXPECT_EQ(blockRow.at("slot_order").as_int64(), 1);
  EXPECT_EQ(str(blockRow, "personal_notes"), "lunch here");
  EXPECT_EQ(str(blockRow, "container_kind"), "block");

  // A deleted place still shows with its data; a deleted access point reads as absent.
  deletePlace(forum);
  deletePlace(parking);
  // The count stays 5: deleting a place keeps every stop that uses it.
  rows = list();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(str(rows[0], "place_name"), "Forum");
  // The two deletions behave differently. The stop's own place still reads with its name, but a
  // deleted access place drops the arrival_* keys altogether.
  EXPECT_FALSE(rows[1].as_object().contains("arrival_place_id"));
  EXPECT_FALSE(rows[1].as_object().contains("arrival_place_name"));

  // Viewers read it; strangers do not see the trip.
  EXPECT_EQ(Call(viewer, "GET", path("/places")).status, 200);
  auto hidden = Call(stranger, "GET", path("/places"));
  // A non-member gets 404, not 403, so the answer does not reveal whether the trip exists.
  EXPECT_EQ(hidden.status, 404);
  EXPECT_EQ(errorOf(hidden), "trip not found / HTTP_404");
}

// Within a day the order is the container's, then the stop's, then insertion:
// two blocks with the same order interleave by their stops' order.
TEST_P(ItineraryApi, ListOrderBreaksTiesByStopOrderThenInsertion) {
  // Both blocks sit on day 3 with order 1. late is made before early, so block order alone cannot
  // decide between their stops.
  std::string late = makeBlock(3, 1, "dinner");
  std::string early = makeBlock(3, 1, "lunch");
  std::string tieA = addStop({{"place_id", forum}, {"day_number", 3}, {"order", 0}});
  // tieA and tieB share day 3's container and order 0, so only insertion decides that tieA comes
  // first.
  std::string tieB = addStop({{"place_id", colosseum}, {"day_number", 3}, {"order", 0}});
  std::string lateFirst = addStop({{"place_id", forum}, {"slot_id", late}, {"order", 1}});
  std::string earlySecond = addStop({{"place_id", forum}, {"slot_id", early}, {"order", 2}});
  std::string lateThird = addStop({{"place_id", colosseum}, {"slot_id", late}, {"order", 3}});
  std::vector<std::string> ids;
  for (const auto& row : list()) ids.push_back(str(row, "id"));
  // Trace: the two day-3 stops come first, since that container sorts ahead of both blocks. Then
  // the blocks' stops merge by stop order, 1, 2 and 3, across the tied late and early blocks.
  EXPECT_EQ(ids, (std::vector<std::string>{tieA, tieB, lateFirst, earlySecond, lateThird}));
}

TEST_P(ItineraryApi, ListEscapesTextFromTheDatabase) {
  // The name mixes an accented letter, quotes, angle brackets, an ampersand, a backslash, a
  // newline and U+2028. Each of these needs care when written into JSON.
  const std::string name = "Caff\u00e8 \"<Roma>\" & co\\\n\u2028";
  addStop({{"place_id", makePlace(group, name, "cafe")}, {"personal_notes", "plain"}});
  auto r = Call(alice, "GET", path("/places"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The decoded value must round-trip exactly. The raw body must also contain no literal '<' or
  // '&', so those characters have to be escaped inside the JSON strings.
  EXPECT_EQ(str(r.json.at("data").as_array()[0], "place_name"), name);
  EXPECT_EQ(r.body.find('<'), std::string::npos);
  EXPECT_EQ(r.body.find('&'), std::string::npos);
}

TEST_P(ItineraryApi, ListOfAnEmptyTripIsAnEmptyArray) {
  auto r = Call(alice, "GET", path("/places"));
  EXPECT_EQ(r.status, 200);
  // The whole body is compared: an empty trip gives an empty array, not null, and no other keys.
  EXPECT_EQ(r.body, R"({"data":[]})");
}

// ---- changing ---------------------------------------------------------------

TEST_P(ItineraryApi, UpdatePlaceMovesBetweenContainers) {
  std::string block1 = makeBlock(1);
  std::string block2 = makeBlock(2);
  // Each day already holds a stop at order 5, so an append lands on 6.
  addStop({{"place_id", forum}, {"day_number", 1}, {"order", 5}});
  addStop({{"place_id", forum}, {"day_number", 2}, {"order", 5}});
  // Block2 also gets a stop at order 5, so moving into that block appends at 6 as well.
  addStop({{"place_id", forum}, {"slot_id", block2}, {"order", 5}});
  struct Case {
    const char* name;
    json::object start;  // where the stop is added
    json::object change;
    std::string kind;
    std::int64_t day;
    std::int64_t order;
  };
  // Trace of "empty slot leaves the block": the stop leaves block1 for day 1's unscheduled
  // container. That container already holds order 5, so the stop appends at 6. An explicit order,
  // as in the 9 case, wins over appending. The shortlist is empty, so the append there gives 0.
  // Naming the block's own day keeps the stop in the block at its old order 3.
  const Case cases[] = {
      {"same day keeps a stop in its block", {{"slot_id", block1}, {"order", 3}}, {{"day_number", 1}}, "block", 1, 3},
      {"empty slot leaves the block, appended", {{"slot_id", block1}, {"order", 3}}, {{"slot_id", ""}}, "unscheduled", 1, 6},
      {"empty slot with a day", {{"slot_id", block1}, {"order", 3}}, {{"slot_id", ""}, {"day_number", 2}}, "unscheduled", 2, 6},
      {"another day, appended", {{"day_number", 1}, {"order", 2}}, {{"day_number", 2}}, "unscheduled", 2, 6},
      {"another day at a given order", {{"day_number", 1}}, {{"day_number", 2}, {"order", 9}}, "unscheduled", 2, 9},
      {"into a block, appended", {{"day_number", 1}}, {{"slot_id", block2}}, "block", 2, 6},
      {"to the shortlist", {{"day_number", 3}}, {{"day_number", 0}}, "shortlist", 0, 0},
      {"order only", {{"day_number", 3}, {"order", 1}}, {{"order", 4}}, "unscheduled", 3, 4},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::object start = tc.start;
    start["place_id"] = colosseum;
    std::string id = addStop(start);
    // The change is applied to a fresh stop of the colosseum, so each case starts from its own
    // start position.
    auto r = Call(alice, "PUT", path("/places/" + id), tc.change);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(str(r.json, "container_kind"), tc.kind);
    EXPECT_EQ(r.json.at("day_number").as_int64(), tc.day);
    EXPECT_EQ(r.json.at("order").as_int64(), tc.order);
    auto state = stopState(id);
    EXPECT_EQ(state.kind, tc.kind);
    EXPECT_EQ(state.day, tc.day);
    EXPECT_EQ(state.order, tc.order);
    // Take it out again so the next case appends after the same stops.
    EXPECT_EQ(Call(alice, "DELETE", path("/places/" + id)).status, 204);
  }
}

TEST_P(ItineraryApi, UpdatePlaceFailuresChangeNothing) {
  // Each refused change below also carries a new note. The note staying "before" shows that no
  // part of a refused change was written.
  std::string id = addStop({{"place_id", colosseum}, {"day_number", 1}, {"personal_notes", "before"}});
  struct Case {
    const char* name;
    json::object change;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"day beyond the trip", {{"personal_notes", "after"}, {"day_number", 9}}, 400, "day is outside the trip's dates"},
      {"negative day", {{"personal_notes", "after"}, {"day_number", -2}}, 400, "day is outside the trip's dates"},
      {"unknown block", {{"personal_notes", "after"}, {"slot_id", model::NewID()}}, 404, "slot not found"},
      {"visited_at not a time", {{"visited_at", "yesterday"}}, 400, "invalid request body"},
      {"visited_at a number", {{"visited_at", 5}}, 400, "invalid request body"},
      {"order as text", {{"order", "1"}}, 400, "invalid request body"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Call(alice, "PUT", path("/places/" + id), tc.change);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(str(r.json, "error"), tc.error);
    auto state = stopState(id);
    EXPECT_EQ(state.notes, "before");
    EXPECT_EQ(state.day, 1);
  }
  // A random id and a non-id both give the same 404, so a malformed id is not a separate error.
  auto missing = Call(alice, "PUT", path("/places/" + model::NewID()), json::object{{"order", 1}});
  EXPECT_EQ(errorOf(missing), "trip place not found / HTTP_404");
  auto malformed = Call(alice, "PUT", path("/places/nope"), json::object{{"order", 1}});
  EXPECT_EQ(errorOf(malformed), "trip place not found / HTTP_404");
}

TEST_P(ItineraryApi, UpdatePlaceSetsAndClearsFields) {
  std::string id = addStop({{"place_id", colosseum}, {"personal_notes", "x"}});
  auto r = Call(alice, "PUT", path("/places/" + id),
                json::object{{"visited_at", "2025-06-01T10:30:00+02:00"}, {"is_backup", true}, {"personal_notes", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json.at("is_backup").as_bool());
  EXPECT_EQ(str(r.json, "personal_notes"), "");
  auto visited = core::ParseRfc3339(str(r.json, "visited_at"));
  ASSERT_TRUE(visited) << r.body;
  // Instants are compared, not text: the +02:00 input may come back in another offset, but it must
  // be the same moment.
  EXPECT_EQ(visited->instant, core::ParseRfc3339("2025-06-01T08:30:00Z")->instant);

  // A body without the key leaves it; null clears it.
  r = Call(alice, "PUT", path("/places/" + id), json::object{{"order", 2}});
  // The order-only update must leave visited_at set.
  EXPECT_FALSE(r.json.at("visited_at").is_null());
  r = Call(alice, "PUT", path("/places/" + id), json::object{{"visited_at", nullptr}});
  EXPECT_TRUE(r.json.at("visited_at").is_null());
}

TEST_P(ItineraryApi, PlaceIdInPathNamesTheFirstStopOfThatPlace) {
  std::string later = addStop({{"place_id", colosseum}, {"day_number", 1}, {"order", 4}});
  std::string first = addStop({{"place_id", colosseum}, {"day_number", 2}, {"order", 1}});
  // The path holds a place id, not a stop id. It resolves to the stop at day 2 order 1, not to the
  // day-1 stop added earlier, so the pick is neither by day nor by insertion.
  auto r = Call(alice, "PUT", path("/places/" + colosseum), json::object{{"personal_notes", "first one"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json, "id"), first);
  EXPECT_EQ(stopState(first).notes, "first one");
  EXPECT_EQ(stopState(later).notes, "");
}

// ---- access points ----------------------------------------------------------

TEST_P(ItineraryApi, AccessPointsMustBeLiveTransportPlacesOfTheGroup) {
  std::string parking = makePlace(group, "Garage", "parking");
  std::string station = makePlace(group, "Termini", "train_station");
  std::string museum = makePlace(group, "Vatican Museums", "museum");
  std::string foreignParking = makePlace(MakeGroup(stranger, {}, "Others"), "Their garage", "parking");
  std::string closed = makePlace(group, "Closed garage", "parking");
  deletePlace(closed);
  // The exact wording, with its list of five categories, is part of the answer that is pinned.
  const std::string transport =
      "access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, car_rental)";
  struct Case {
    const char* name;
    std::string access;
    int status;
    std::string error;
  };
  // Using a stop's own place as its access point is refused with 400 before any lookup. Places
  // that are foreign, deleted, unknown or malformed all get the same 404.
  const Case cases[] = {
      {"own place", colosseum, 400, "a stop cannot be its own access point"},
      {"museum", museum, 400, transport},
      {"other group", foreignParking, 404, "access place not found"},
      {"deleted", closed, 404, "access place not found"},
      {"unknown", model::NewID(), 404, "access place not found"},
      {"malformed", "garage", 404, "access place not found"},
  };
  std::string stop = addStop({{"place_id", colosseum}});
  for (const auto& tc : cases) {
    // Every rule is checked for both access keys, once on add and once on update of the existing
    // stop.
    for (const char* key : {"arrival_place_id", "departure_place_id"}) {
      SCOPED_TRACE(std::string(tc.name) + " as " + key);
      auto add = Call(alice, "POST", path("/places"), json::object{{"place_id", colosseum}, {key, tc.access}});
      EXPECT_EQ(add.status, tc.status) << add.body;
      EXPECT_EQ(str(add.json, "error"), tc.error);
      // The update also asks for order 7. The check below that order stays 0 shows that a refused
      // access point blocks the whole change.
      auto change = Call(alice, "PUT", path("/places/" + stop), json::object{{key, tc.access}, {"order", 7}});
      EXPECT_EQ(change.status, tc.status) << change.body;
      EXPECT_EQ(str(change.json, "error"), tc.error);
    }
  }
  // None of the refused adds created a stop.
  EXPECT_EQ(stopCount(), 1);
  EXPECT_EQ(stopState(stop).order, 0);

  auto set = Call(alice, "PUT", path("/places/" + stop),
                  json::object{{"arrival_place_id", parking}, {"departure_place_id", station}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(str(set.json, "arrival_place_id"), parking);
  EXPECT_EQ(str(set.json, "departure_place_id"), station);
  // The empty string clears; the other one stays.
  auto cleared = Call(alice, "PUT", path("/places/" + stop), json::object{{"arrival_place_id", ""}});
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_FALSE(cleared.json.as_object().contains("arrival_place_id"));
  EXPECT_EQ(str(cleared.json, "departure_place_id"), station);
  // On add, the empty string counts as absent.
  auto add = Call(alice, "POST", path("/places"), json::object{{"place_id", forum}, {"arrival_place_id", ""}});
  EXPECT_EQ(add.status, 201) << add.body;
}

// ---- removing -----------------------------------------------------------------

TEST_P(ItineraryApi, DeleteByStopIdRemovesOneAndByPlaceIdRemovesEvery) {
  // Three stops of the colosseum sit on two days, next to one forum stop that must survive.
  std::string a = addStop({{"place_id", colosseum}, {"day_number", 1}});
  addStop({{"place_id", colosseum}, {"day_number", 1}});
  addStop({{"place_id", colosseum}, {"day_number", 2}});
  std::string keep = addStop({{"place_id", forum}, {"day_number", 2}});

  EXPECT_EQ(Call(alice, "DELETE", path("/places/" + a)).status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE place_id = ?", colosseum), 2);
  // The path names a place id this time. Deleting by place id removes the two remaining colosseum
  // stops, even across days 1 and 2.
  EXPECT_EQ(Call(alice, "DELETE", path("/places/" + colosseum)).status, 204);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE place_id = ?", colosseum), 0);
  EXPECT_EQ(stopCount(), 1);
  EXPECT_EQ(stopState(keep).day, 2);

  // Once no stop matches, deleting by place id is 404 too, not a 204 no-op. The same holds for the
  // already deleted stop id and for a non-id.
  for (const std::string& key : {colosseum, a, std::string("not-an-id")}) {
    auto r = Call(alice, "DELETE", path("/places/" + key));
    EXPECT_EQ(errorOf(r), "trip place not found / HTTP_404") << key;
  }
  // A stop of another trip is not this trip's.
  std::string otherTrip = makeTrip(2);
  // Deleting keep under another trip's path gives 404, and the count stays 1, so stop lookup is
  // scoped to the trip in the path.
  auto moved = Call(alice, "DELETE", "/api/trips/" + otherTrip + "/places/" + keep);
  EXPECT_EQ(moved.status, 404);
  EXPECT_EQ(stopCount(), 1);
}

// ---- reordering -----------------------------------------------------------------

TEST_P(ItineraryApi, ReorderMovesEveryStopOfAPlaceAcrossDays) {
  std::string block = makeBlock(1);
  std::string onDay1 = addStop({{"place_id", colosseum}, {"day_number", 1}});
  std::string onDay2 = addStop({{"place_id", colosseum}, {"day_number", 2}});
  std::string inBlock = addStop({{"place_id", forum}, {"slot_id", block}});
  std::string untouched = makePlace(group, "Pantheon", "attraction");

  // Items are keyed by place, not by stop. Pantheon has no stop here, and its item must create
  // none, as the count of 3 below confirms.
  json::array items{json::object{{"place_id", colosseum}, {"day_number", 3}, {"order", 4}},
                    json::object{{"place_id", forum}, {"day_number", 1}, {"order", 2}},
                    json::object{{"place_id", untouched}, {"day_number", 2}, {"order", 0}}};
  auto r = Call(alice, "PUT", path("/places/reorder"), json::object{{"items", items}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(str(r.json, "message"), "reordered");
  // Both colosseum stops moved from days 1 and 2 to day 3, order 4, and left any block for the
  // unscheduled container.
  for (const auto& id : {onDay1, onDay2}) {
    auto s = stopState(id);
    EXPECT_EQ(s.kind, "unscheduled");
    EXPECT_EQ(s.day, 3);
    EXPECT_EQ(s.order, 4);
  }
  // Same day as its block: it stays in the block.
  EXPECT_EQ(stopState(inBlock).kind, "block");
  EXPECT_EQ(stopState(inBlock).order, 2);
  EXPECT_EQ(stopCount(), 3);
}

TEST_P(ItineraryApi, ReorderFailuresChangeNothing) {
  std::string id = addStop({{"place_id", colosseum}, {"day_number", 1}, {"order", 1}});
  struct Case {
    const char* name;
    json::value body;
    int status;
    std::string error;
  };
  // The first three cases fail before any item is applied. The last shows the rollback: the stop
  // would move to day 2 order 7, the second item fails, and the stop is still read back at day 1
  // order 1.
  const Case cases[] = {
      {"no items", json::object{}, 400, "items is required"},
      {"empty items", json::object{{"items", json::array{}}}, 400, "items is required"},
      {"items not a list", json::object{{"items", "all"}}, 400, "invalid request body"},
      {"item not an object", json::object{{"items", json::array{1}}}, 400, "invalid request body"},
      {"order as text", json::object{{"items", json::array{json::object{{"place_id", colosseum}, {"order", "2"}}}}}, 400,
       "invalid request body"},
      // The first item applies, the second fails: the whole reorder is undone.
      {"a day beyond the trip",
       json::object{{"items", json::array{json::object{{"place_id", colosseum}, {"day_number", 2}, {"order", 7}},
                                          json::object{{"place_id", colosseum}, {"day_number", 8}, {"order", 0}}}}},
       400, "day is outside the trip's dates"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Call(alice, "PUT", path("/places/reorder"), tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(str(r.json, "error"), tc.error);
    auto s = stopState(id);
    EXPECT_EQ(s.day, 1);
    EXPECT_EQ(s.order, 1);
  }
}

// ---- slots ------------------------------------------------------------------------

TEST_P(ItineraryApi, CreateSlotChecksInOrderWithNamedCodes) {
  struct Case {
    const char* name;
    json::value body;
    int status;
    std::string error, code;
  };
  // Every case fails on at least one rule, and several fail on two. The answer must name the
  // earlier rule. For example, "day 0" carries both a bad day and the invalid "brunch", and
  // reports the day. "no slot type" also has day 0, and reports the missing type. The order is:
  // body shape, slot_type present, day in range, slot_type value. Unlike stops, slots refuse day
  // 0.
  const Case cases[] = {
      {"not an object", json::array{}, 400, "invalid request body", "INVALID_BODY"},
      {"day as text", json::object{{"slot_type", "lunch"}, {"day_number", "1"}}, 400, "invalid request body",
       "INVALID_BODY"},
      {"no slot type", json::object{{"day_number", 0}}, 400, "slot_type is required", "MISSING_SLOT_TYPE"},
      {"day 0", json::object{{"slot_type", "brunch"}, {"day_number", 0}}, 400, "day_number is outside the trip's dates",
       "INVALID_DAY_NUMBER"},
      {"no day", json::object{{"slot_type", "lunch"}}, 400, "day_number is outside the trip's dates",
       "INVALID_DAY_NUMBER"},
      {"beyond the trip", json::object{{"slot_type", "lunch"}, {"day_number", 4}}, 400,
       "day_number is outside the trip's dates", "INVALID_DAY_NUMBER"},
      {"brunch", json::object{{"slot_type", "brunch"}, {"day_number", 1}}, 400, "invalid slot_type",
       "INVALID_SLOT_TYPE"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Call(alice, "POST", path("/slots"), tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(str(r.json, "error"), tc.error);
    EXPECT_EQ(str(r.json, "code"), tc.code);
  }
  // None of the refused creates added a block container.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block'", trip), 0);

  // Log lines are collected only while this object lives, so the refused calls above are not
  // captured.
  logging::ScopedCapture logs;
  auto r = Call(alice, "POST", path("/slots"),
                json::object{{"day_number", 3}, {"slot_type", "afternoon_tea"}, {"start_time", "15:00"},
                             {"end_time", "whenever"}, {"order", 2}});
  ASSERT_EQ(r.status, 201) << r.body;
  const auto& o = r.json.as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  // The keys are compared as a sequence, which pins their order in the answer as well as which
  // keys appear.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "trip_id", "day_number", "slot_type", "start_time", "end_time",
                                            "order", "created_at"}));
  EXPECT_EQ(str(o, "start_time"), "15:00");
  EXPECT_EQ(str(o, "end_time"), "whenever");
  EXPECT_EQ(o.at("day_number").as_int64(), 3);
  EXPECT_EQ(o.at("order").as_int64(), 2);
  std::string slotID = str(o, "id");
  // A slot is stored as a block container of the trip, on the requested day.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE id = ? AND kind = 'block' AND day_number = 3", slotID), 1);
  bool logged = false;
  // Each captured line is parsed as a JSON object. A non-JSON line would throw here and fail the
  // test.
  for (const auto& line : logs.Lines()) {
    auto rec = json::parse(line).as_object();
    if (str(rec, "msg") != "trip slot created") continue;
    logged = true;
    EXPECT_EQ(str(rec, "level"), "INFO");
    EXPECT_EQ(str(rec, "slot_id"), slotID);
    EXPECT_EQ(str(rec, "trip_id"), trip);
    EXPECT_EQ(str(rec, "type"), "afternoon_tea");
  }
  EXPECT_TRUE(logged);
}

TEST_P(ItineraryApi, ListSlotsByDayThenOrder) {
  // The blocks are created in an order that differs from the expected one, so the list must sort
  // by day and then by block order: day 1 order 1, day 1 order 5, then day 2 order 0.
  std::string late = makeBlock(2, 0, "dinner");
  std::string second = makeBlock(1, 5, "dinner");
  std::string first = makeBlock(1, 1, "breakfast");
  // Listing is a read, so the viewer may do it.
  auto r = Call(viewer, "GET", path("/slots"));
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> ids;
  for (const auto& s : r.json.at("data").as_array()) ids.push_back(str(s, "id"));
  EXPECT_EQ(ids, (std::vector<std::string>{first, second, late}));
}

TEST_P(ItineraryApi, UpdateSlotMovesItsStopsWithItAndRefusesBadValues) {
  std::string block = makeBlock(1);
  std::string stop = addStop({{"place_id", colosseum}, {"slot_id", block}});
  auto r = Call(alice, "PUT", path("/slots/" + block), json::object{{"day_number", 3}, {"slot_type", "dinner"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json.at("day_number").as_int64(), 3);
  EXPECT_EQ(str(r.json, "slot_type"), "dinner");
  // The stop's day comes from its container, so moving the block to day 3 moves the stop with it.
  EXPECT_EQ(stopState(stop).day, 3);
  EXPECT_EQ(stopState(stop).kind, "block");

  std::string otherTrip = makeTrip(2);
  struct Case {
    const char* name;
    std::string slot;
    json::value body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"unknown slot", model::NewID(), json::object{}, 404, "SLOT_NOT_FOUND"},
      {"malformed slot", "lunch", json::object{}, 404, "SLOT_NOT_FOUND"},
      {"a day container is no slot", "", json::object{}, 404, "SLOT_NOT_FOUND"},  // "" = day 1's container
      {"bad body", block, json::array{}, 400, "INVALID_BODY"},
      {"day 0", block, json::object{{"day_number", 0}}, 400, "INVALID_DAY_NUMBER"},
      {"beyond", block, json::object{{"day_number", 4}}, 400, "INVALID_DAY_NUMBER"},
      {"brunch", block, json::object{{"slot_type", "brunch"}}, 400, "INVALID_SLOT_TYPE"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string slot = tc.slot;
    // An empty slot in a case stands for the id of one of the trip's unscheduled containers, read
    // from the database. Such a container must not pass as a slot.
    if (slot.empty()) {
      auto row = db_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled'", trip);
      ASSERT_TRUE(row);
      slot = row->Get<std::string>(0).value_or("");
    }
    auto u = Call(alice, "PUT", path("/slots/" + slot), tc.body);
    EXPECT_EQ(u.status, tc.status) << u.body;
    EXPECT_EQ(str(u.json, "code"), tc.code);
  }
  // A block of this trip is not reachable through another trip.
  auto cross = Call(alice, "PUT", "/api/trips/" + otherTrip + "/slots/" + block, json::object{{"order", 1}});
  EXPECT_EQ(str(cross.json, "code"), "SLOT_NOT_FOUND");
  // After all the refused and cross-trip calls, the block still has the day and type set by the
  // first update.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE id = ? AND day_number = 3 AND slot_type = 'dinner'", block),
            1);
}

TEST_P(ItineraryApi, DeleteSlotSendsItsStopsToTheDayAsPlainStops) {
  std::string block = makeBlock(2);
  // The stops keep their orders 3 and 8 through the deletion. The stop with is_backup also must
  // not come out as an alternative.
  std::string a = addStop({{"place_id", colosseum}, {"slot_id", block}, {"order", 3}, {"is_backup", true}});
  std::string b = addStop({{"place_id", forum}, {"slot_id", block}, {"order", 8}});
  logging::ScopedCapture logs;
  auto r = Call(alice, "DELETE", path("/slots/" + block));
  ASSERT_EQ(r.status, 204) << r.body;
  // A 204 must carry no body at all.
  EXPECT_TRUE(r.body.empty());
  for (const auto& [id, order] : {std::pair{a, 3}, {b, 8}}) {
    auto s = stopState(id);
    EXPECT_EQ(s.kind, "unscheduled");
    EXPECT_EQ(s.day, 2);
    EXPECT_EQ(s.order, order);
    EXPECT_FALSE(s.alternative);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE id = ?", block), 0);
  bool logged = false;
  for (const auto& line : logs.Lines()) {
    auto rec = json::parse(line).as_object();
    // Each matching line overwrites the flag, so the last "trip slot deleted" line decides the
    // result.
    if (str(rec, "msg") == "trip slot deleted") logged = str(rec, "slot_id") == block && str(rec, "trip_id") == trip;
  }
  EXPECT_TRUE(logged);
  // A second delete of the same block reports SLOT_NOT_FOUND.
  EXPECT_EQ(str(Call(alice, "DELETE", path("/slots/" + block)).json, "code"), "SLOT_NOT_FOUND");
}

TEST_P(ItineraryApi, AddPlaceToSlotAppendsOnceAndRefusesWithNamedCodes) {
  std::string block = makeBlock(1);
  auto first = Call(alice, "POST", path("/slots/" + block + "/places"), json::object{{"place_id", colosseum}});
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(str(first.json, "slot_id"), block);
  EXPECT_EQ(str(first.json, "container_kind"), "block");
  // Appending to an empty block gives order 0. The second place, below, gets 1.
  EXPECT_EQ(first.json.at("order").as_int64(), 0);
  auto second = Call(alice, "POST", path("/slots/" + block + "/places"),
                     json::object{{"place_id", forum}, {"is_backup", true}});
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.json.at("order").as_int64(), 1);
  EXPECT_TRUE(second.json.at("is_backup").as_bool());
  // Already there: the same stop, 200, nothing added.
  auto again = Call(alice, "POST", path("/slots/" + block + "/places"), json::object{{"place_id", colosseum}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(str(again.json, "id"), str(first.json, "id"));
  // The repeated add returned the existing stop with 200 and added nothing, so two stops remain.
  EXPECT_EQ(stopCount(), 2);

  std::string foreign = MakePlace(MakeGroup(stranger, {}, "Others"), "Elsewhere");
  struct Case {
    const char* name;
    std::string slot;
    json::value body;
    int status;
    std::string code;
  };
  // These slot endpoints answer with named codes, unlike the HTTP_<status> codes of the places
  // endpoints. A place_id given as a number is a body error, not a missing place.
  const Case cases[] = {
      {"unknown slot", model::NewID(), json::object{{"place_id", colosseum}}, 404, "SLOT_NOT_FOUND"},
      {"bad body", block, json::object{{"place_id", 5}}, 400, "INVALID_BODY"},
      {"no place", block, json::object{}, 400, "MISSING_PLACE_ID"},
      {"unknown place", block, json::object{{"place_id", model::NewID()}}, 404, "PLACE_NOT_FOUND"},
      {"malformed place", block, json::object{{"place_id", "x"}}, 404, "PLACE_NOT_FOUND"},
      {"other group's place", block, json::object{{"place_id", foreign}}, 404, "PLACE_NOT_FOUND"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Call(alice, "POST", path("/slots/" + tc.slot + "/places"), tc.body);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(str(r.json, "code"), tc.code);
  }
  EXPECT_EQ(stopCount(), 2);
}

TEST_P(ItineraryApi, AppendingAfterADeletionNeverTies) {
  std::string block = makeBlock(1);
  std::vector<std::string> ids;
  // Three appends give orders 0, 1 and 2. Deleting the middle one leaves 0 and 2.
  for (const auto& place : {colosseum, forum, MakePlace(group, "Pantheon")}) {
    auto r = Call(alice, "POST", path("/slots/" + block + "/places"), json::object{{"place_id", place}});
    ids.push_back(str(r.json, "id"));
  }
  EXPECT_EQ(Call(alice, "DELETE", path("/places/" + ids[1])).status, 204);
  // Two stops left, at orders 0 and 2: a count would hand out 2 again.
  auto r = Call(alice, "POST", path("/slots/" + block + "/places"), json::object{{"place_id", forum}});
  ASSERT_EQ(r.status, 201) << r.body;
  // The next order is one past the highest order, 2 + 1 = 3. It is not the number of stops.
  EXPECT_EQ(r.json.at("order").as_int64(), 3);
  // The same through a move into the block.
  std::string moved = addStop({{"place_id", colosseum}, {"day_number", 2}});
  auto m = Call(alice, "PUT", path("/places/" + moved), json::object{{"slot_id", block}});
  // A move into the block appends by the same rule, one past the highest order 3.
  EXPECT_EQ(m.json.at("order").as_int64(), 4);
}

// ---- viewers ----------------------------------------------------------------------

TEST_P(ItineraryApi, ViewersCannotChangeAnything) {
  std::string block = makeBlock(1);
  std::string stop = addStop({{"place_id", colosseum}, {"slot_id", block}});
  struct Case {
    std::string method, path;
    json::value body;
  };
  // Each write endpoint of both handlers is tried once. The DELETE bodies are null.
  const Case cases[] = {
      {"POST", path("/places"), json::object{{"place_id", forum}}},
      {"PUT", path("/places/reorder"), json::object{{"items", json::array{json::object{{"place_id", colosseum}}}}}},
      {"PUT", path("/places/" + stop), json::object{{"day_number", 2}}},
      {"DELETE", path("/places/" + stop), nullptr},
      {"POST", path("/slots"), json::object{{"slot_type", "lunch"}, {"day_number", 1}}},
      {"PUT", path("/slots/" + block), json::object{{"day_number", 2}}},
      {"DELETE", path("/slots/" + block), nullptr},
      {"POST", path("/slots/" + block + "/places"), json::object{{"place_id", forum}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    auto r = Call(viewer, tc.method, tc.path, tc.body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorOf(r), "viewers cannot edit this trip / HTTP_403");
    // The stranger gets the not-found answer on every write, as on reads.
    auto hidden = Call(stranger, tc.method, tc.path, tc.body);
    EXPECT_EQ(errorOf(hidden), "trip not found / HTTP_404");
  }
  // After sixteen refused calls, the stop, its block and the block count are all unchanged.
  EXPECT_EQ(stopCount(), 1);
  auto s = stopState(stop);
  EXPECT_EQ(s.kind, "block");
  EXPECT_EQ(s.day, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block'", trip), 1);
}

// Runs every test once per engine in kBothEngines. EngineName gives each instantiation its name.
INSTANTIATE_TEST_SUITE_P(Engines, ItineraryApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace handler
