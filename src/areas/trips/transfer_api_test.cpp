// A trip as one document through the real server on both engines: export,
// import into the same group, the dates an undated document gets, where
// stops land when the document does not fit the trip, place matching, the
// refusals and caps, and that a failed import leaves nothing behind. (The
// same between two installations: tests/process_test.cpp.)
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "areas/trips/trips_fixture_test.h"

namespace handler {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;
using trips_testing::str;

// A document of one trip with the given lists.
json::object document(json::object trip, json::array slots, json::array places, json::array tripPlaces) {
  // Always version 1 with all four sections present.
  return {{"version", 1}, {"trip", std::move(trip)}, {"slots", std::move(slots)}, {"places", std::move(places)},
          {"trip_places", std::move(tripPlaces)}};
}

// The default position is the Colosseum's, matching the fixture's place default, so a same-named
// place matches exactly.
json::object docPlace(const std::string& id, const std::string& name, double lat = 41.8902, double lng = 12.4922) {
  return {{"id", id}, {"name", name}, {"lat", lat}, {"lng", lng}, {"category", "attraction"}};
}

// The id is "tp-" plus place id plus day, for example docStop("col", 6) gives "tp-col6"; stops
// sharing place and day share an id.
json::object docStop(const std::string& placeID, std::int64_t day, std::int64_t order = 0) {
  return {{"id", "tp-" + placeID + std::to_string(day)}, {"place_id", placeID}, {"day_number", day}, {"order", order}};
}

// A five-day trip, days 1 to 5, given as full times as an export writes them.
json::object fiveDays() {
  return {{"title", "Rome"}, {"start_date", "2025-03-01T00:00:00Z"}, {"end_date", "2025-03-05T00:00:00Z"}};
}

// Midnight of today (UTC) plus some days, as the trip answers it.
std::string todayUTC(int plusDays = 0) {
  // Flooring to whole days gives midnight UTC, matching the start PlanImport derives from today.
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(plusDays);
  return core::FormatRfc3339(core::Time{core::Time::Instant(day), 0});
}

class TransferApi : public trips_testing::TripsFixture {
 protected:
  std::string place(const std::string& name, double lat = 41.8902, double lng = 12.4922,
                    const std::string& googleID = "", const std::string& category = "attraction") {
    model::Place p{.GroupID = group, .Name = name, .Lat = lat, .Lng = lng, .Category = category};
    if (!googleID.empty()) p.GooglePlaceID = googleID;
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  // Posts the document to the import route with an optional query string; the caller defaults to
  // the fixture's trip owner.
  ApiReply import(const json::value& doc, const std::string& query = "", const Caller* who = nullptr) {
    return Call(who ? *who : alice, "POST", "/api/trips/import" + query, doc);
  }

  // The new trip's id, when the import succeeded.
  std::string imported(const json::value& doc) {
    auto r = import(doc);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? str(r.json.at("id")) : "";
  }

  // The trip's stops as "day slot_type order place_name backup notes arrival"
  // in the list's order.
  std::vector<std::string> itinerary(const std::string& trip) {
    // An empty slot_type leaves a double space. Example: "0  2 Forum true  -" reads as day 0, no
    // slot, order 2, Forum, a backup, no notes and no arrival.
    auto r = Call(alice, "GET", "/api/trips/" + trip + "/places");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    if (r.status != 200) return out;
    for (const auto& row : r.json.at("data").as_array()) {
      const auto& o = row.as_object();
      out.push_back(fmt::format("{} {} {} {} {} {} {}", o.at("day_number").as_int64(), str(o.at("slot_type")),
                                o.at("order").as_int64(), str(o.at("place_name")), o.at("is_backup").as_bool(),
                                str(o.at("personal_notes")),
                                o.contains("arrival_place_name") ? str(o.at("arrival_place_name")) : "-"));
    }
    return out;
  }

  // Trips owned by the default caller; the refusal tests compare it with the number of successful
  // imports.
  std::int64_t trips() { return count("SELECT COUNT(*) FROM trips WHERE user_id = ?", alice.id); }
  std::int64_t places() { return count("SELECT COUNT(*) FROM places WHERE group_id = ?", group); }
};

TEST_P(TransferApi, ExportThenImportIntoTheSameGroupReusesEveryPlace) {
  // Three days, so the stop on day 3 is in range.
  auto trip = makeTrip("2025-03-01", "2025-03-03");
  // The only place with a Google id; the others must match by name and position.
  auto colosseum = place("Colosseum", 41.8902, 12.4922, "g-colosseum");
  auto forum = place("Forum", 41.8925, 12.4853);
  // Used only as an arrival point, to show that places named only as access points are exported
  // too.
  auto station = place("Termini", 41.9009, 12.5018, "", "train_station");
  auto gone = place("Gone");
  auto lunch = addBlock(trip, 2);
  // The lunch block on day 2, which becomes the document's single slot.
  ASSERT_TRUE(db_.Exec("UPDATE trip_containers SET slot_type = 'lunch', start_time = '12:00' WHERE id = ?", lunch));
  auto first = addStop(trip, dayContainer(trip, 1), colosseum, 1);
  ASSERT_TRUE(db_.Exec(R"(UPDATE trip_stops SET personal_notes = 'early', arrival_place_id = ?, visited_at = ?,
                          transit_from_prev = '{"mode":"walk"}' WHERE id = ?)",
                       station, core::Time::Now(), first));
  addStop(trip, lunch, forum, 0);
  // A shortlist alternative, exported with is_backup true.
  auto backup = addStop(trip, dayContainer(trip, 0), forum, 2);
  ASSERT_TRUE(db_.Exec("UPDATE trip_stops SET is_alternative = ? WHERE id = ?", true, backup));
  addStop(trip, dayContainer(trip, 3), gone, 3);
  // Deleting the place after planning keeps its stop in the export but leaves the place out of
  // "places".
  ASSERT_TRUE(db_.Exec("UPDATE places SET deleted_at = ? WHERE id = ?", core::Time::Now(), gone));

  auto exported = Call(alice, "GET", "/api/trips/" + trip + "/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  const auto& doc = exported.json.as_object();
  EXPECT_EQ(doc.at("version"), 1);
  EXPECT_FALSE(doc.contains("group_id"));
  auto source = Call(alice, "GET", "/api/trips/" + trip).json;
  // Dates come out as full times, and origin_server_id is absent because it was never set.
  EXPECT_EQ(doc.at("trip"), (json::value{{"title", "Rome"},
                                         {"destination", ""},
                                         {"start_date", "2025-03-01T00:00:00Z"},
                                         {"end_date", "2025-03-03T00:00:00Z"},
                                         {"status", "planning"},
                                         {"uid", source.at("uid")}}));
  ASSERT_EQ(doc.at("slots").as_array().size(), 1u);
  EXPECT_EQ(str(doc.at("slots").at(0).at("id")), lunch);
  EXPECT_EQ(doc.at("slots").at(0).at("slot_type"), "lunch");
  EXPECT_EQ(doc.at("slots").at(0).at("day_number"), 2);
  // The trip places by order alone; the deleted place is left out of places.
  std::vector<std::string> tripPlaces;
  for (const auto& tp : doc.at("trip_places").as_array()) {
    tripPlaces.push_back(fmt::format("{} {} {} {}", tp.at("day_number").as_int64(), str(tp.at("place_id")),
                                     tp.at("slot_id").is_null() ? "-" : str(tp.at("slot_id")), tp.at("is_backup").as_bool()));
  }
  // Ordered by the stop order alone (0 to 3), regardless of day: the lunch stop on day 2 comes
  // first.
  EXPECT_EQ(tripPlaces, (std::vector<std::string>{"2 " + forum + " " + lunch + " false", "1 " + colosseum + " - false",
                                                  "0 " + forum + " - true", "3 " + gone + " - false"}));
  const auto& withAccess = doc.at("trip_places").at(1).as_object();
  EXPECT_EQ(str(withAccess.at("arrival_place_id")), station);
  // A null access point is omitted from the trip place rather than written as null.
  EXPECT_FALSE(withAccess.contains("departure_place_id"));
  EXPECT_EQ(withAccess.at("transit_from_prev"), (json::value{{"mode", "walk"}}));
  std::set<std::string> placeIDs;
  for (const auto& p : doc.at("places").as_array()) placeIDs.insert(str(p.at("id")));
  // The station appears only as an arrival, and the deleted place is left out.
  EXPECT_EQ(placeIDs, (std::set<std::string>{colosseum, forum, station}));

  auto r = import(exported.json);
  ASSERT_EQ(r.status, 201) << r.body;
  // All three places match the group's own, so the import creates none.
  EXPECT_EQ(r.json.at("places_reused"), 3);
  EXPECT_EQ(r.json.at("places_total"), 3);
  EXPECT_EQ(r.json.at("dates_assigned"), false);
  std::string copy = str(r.json.at("id"));
  EXPECT_NE(copy, trip);
  auto copied = Call(alice, "GET", "/api/trips/" + copy).json;
  for (const char* key : {"uid", "title", "start_date", "end_date", "group_id", "status"}) {
    EXPECT_EQ(copied.at(key), source.at(key)) << key;
  }
  // Four places in all: the three reused ones plus the deleted one, with no new copies.
  EXPECT_EQ(places(), 4);
  auto original = itinerary(trip);
  // The stop at the deleted place has no place in the document, so the import skips it; it is
  // removed from the original before comparing.
  std::erase_if(original, [](const std::string& s) { return s.find(" Gone ") != std::string::npos; });
  EXPECT_EQ(itinerary(copy), original);
  EXPECT_EQ(original, (std::vector<std::string>{"0  2 Forum true  -", "1  1 Colosseum false early Termini",
                                                "2 lunch 0 Forum false  -"}));
  // Row 1 is the Colosseum stop; its visit time and transit survive the round trip.
  auto visited = Call(alice, "GET", "/api/trips/" + copy + "/places").json.at("data").at(1);
  EXPECT_FALSE(visited.at("visited_at").is_null());
  EXPECT_EQ(visited.at("transit_from_prev"), (json::value{{"mode", "walk"}}));
}

TEST_P(TransferApi, VersionTitleAndBodyChecks) {
  json::object doc = document(fiveDays(), {}, {}, {});
  // A null value removes the key from the document instead of setting it.
  auto with = [&](std::string key, json::value v) {
    json::object d = doc;
    if (v.is_null()) {
      d.erase(key);
    } else {
      d[key] = std::move(v);
    }
    return d;
  };
  auto withTrip = [&](std::string key, json::value v) {
    json::object t = fiveDays();
    t[key] = std::move(v);
    return with("trip", t);
  };
  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {with("version", 2), 400,
       "this trip was exported from a newer version of Wanderkin (payload version 2, this server supports up to 1) "
       "\u2014 update this backend before importing it"},
      {with("version", nullptr), 201, ""},
      {with("version", 0), 201, ""},
      {withTrip("title", " \t "), 400, "trip title is required"},
      {with("trip", nullptr), 400, "trip title is required"},
      {withTrip("title", json::string(301, 'x')), 400, "title is too long (at most 300 characters)"},
      {json::array{}, 400, "invalid request body"},
      {with("version", "1"), 400, "invalid request body"},
      {with("trip", "Rome"), 400, "invalid request body"},
      {withTrip("start_date", "March"), 400, "invalid request body"},
      {with("slots", json::object{}), 400, "invalid request body"},
      {with("places", json::array{1}), 400, "invalid request body"},
      {with("places", json::array{docPlace("p", "Colosseum", 91)}), 400, "lat must be between -90 and 90"},
      {with("trip_places", json::array{json::object{{"day_number", "1"}}}), 400, "invalid request body"},
      {with("trip_places", json::array{json::object{{"visited_at", "yesterday"}}}), 400, "invalid request body"},
  };
  // Counts the accepted bodies; the final check shows that refused bodies created no trip.
  std::int64_t made = 0;
  for (const auto& c : cases) {
    auto r = import(c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body) << ": " << r.body;
    if (c.status == 201) {
      ++made;
    } else {
      EXPECT_EQ(refusal(r, c.status), c.error) << json::serialize(c.body);
    }
  }
  EXPECT_EQ(trips(), made);
}

TEST_P(TransferApi, UndatedDocumentsGetARunAsLongAsTheirLastDay) {
  // The last named day is 4, so an undated document gets a run of four days.
  auto stopsToDay4 = [] { return json::array{docStop("p", 4), docStop("p", 2)}; };
  struct Case {
    json::object trip;
    json::array slots;
    std::string start, end;
    bool assigned;
  } cases[] = {
      {{{"title", "Undated"}}, {}, todayUTC(), todayUTC(3), true},
      {{{"title", "Start only"}, {"start_date", "2025-06-10T22:30:00-05:00"}},  // 2025-06-11 in UTC
       {},
       "2025-06-11T00:00:00Z",
       "2025-06-14T00:00:00Z",
       true},
      {{{"title", "Slots count"}}, json::array{json::object{{"id", "s"}, {"day_number", 6}, {"slot_type", "lunch"}}},
       todayUTC(), todayUTC(5), true},
      {{{"title", "Dated"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}}, {}, "2025-03-01T00:00:00Z",
       "2025-03-02T00:00:00Z", false},
  };
  // Each case gets one place and stops on days 4 and 2; the expected end is start plus last day
  // minus one.
  for (const auto& c : cases) {
    auto r = import(document(c.trip, c.slots, json::array{docPlace("p", "Colosseum")}, stopsToDay4()));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json.at("dates_assigned"), c.assigned) << c.trip.at("title");
    auto trip = Call(alice, "GET", "/api/trips/" + str(r.json.at("id"))).json;
    EXPECT_EQ(str(trip.at("start_date")), c.start) << c.trip.at("title");
    EXPECT_EQ(str(trip.at("end_date")), c.end) << c.trip.at("title");
  }
  // Without any day beyond the shortlist there is nothing to give dates for.
  auto r = import(document({{"title", "Shortlist"}}, {}, json::array{docPlace("p", "Colosseum")}, json::array{docStop("p", 0)}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json.at("dates_assigned"), false);
  EXPECT_TRUE(Call(alice, "GET", "/api/trips/" + str(r.json.at("id"))).json.at("start_date").is_null());
  EXPECT_EQ(itinerary(str(r.json.at("id"))), std::vector<std::string>{"0  0 Colosseum false  -"});
}

TEST_P(TransferApi, WhatDoesNotFitTheTripLandsInTheShortlist) {
  // For a five-day trip, only "lunch" becomes a block: "late" is past the end and "none" is on day
  // 0.
  json::array slots{
      json::object{{"id", "late"}, {"day_number", 6}, {"slot_type", "dinner"}},
      json::object{{"id", "none"}, {"day_number", 0}, {"slot_type", "breakfast"}},
      json::object{{"id", "lunch"}, {"day_number", 2}, {"slot_type", "lunch"}, {"order", 1}},
  };
  json::object station = docPlace("station", "Termini", 41.9009, 12.5018);
  station["category"] = "train_station";
  json::array places{docPlace("col", "Colosseum"), station};
  auto inSlot = [](json::object tp, const std::string& slot) {
    tp["slot_id"] = slot;
    return tp;
  };
  // Arrival names a place the document lacks, so it is dropped; departure maps to the copied
  // station.
  json::object arriving = docStop("col", 1, 5);
  arriving["arrival_place_id"] = "not-carried";
  arriving["departure_place_id"] = "station";
  json::array tripPlaces{
      docStop("col", 6, 1),                    // beyond the trip
      inSlot(docStop("col", 6, 2), "late"),    // its slot was dropped
      inSlot(docStop("col", 0, 3), "none"),    // a slot of no day is no block
      inSlot(docStop("col", 2, 0), "lunch"),
      docStop("missing", 1, 0),                // its place is not in the document
      arriving,
  };
  // The group has no places yet, so both document places are created anew.
  auto r = import(document(fiveDays(), slots, places, tripPlaces));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json.at("places_reused"), 0);
  EXPECT_EQ(r.json.at("places_total"), 2);
  std::string trip = str(r.json.at("id"));
  // The stops on day 6, in the dropped slot and in the day 0 slot all land in the shortlist,
  // keeping their orders 1 to 3; the stop whose place is missing is skipped.
  EXPECT_EQ(itinerary(trip), (std::vector<std::string>{"0  1 Colosseum false  -", "0  2 Colosseum false  -",
                                                       "0  3 Colosseum false  -", "1  5 Colosseum false  -",
                                                       "2 lunch 0 Colosseum false  -"}));
  // Exactly one block was created, from the day 2 lunch slot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block'", trip), 1);
  // Row 3 is the day 1 stop made from `arriving`.
  auto row = Call(alice, "GET", "/api/trips/" + trip + "/places").json.at("data").at(3).as_object();
  EXPECT_FALSE(row.contains("arrival_place_id"));
  EXPECT_EQ(row.at("departure_place_name"), "Termini");
}

TEST_P(TransferApi, PlacesMatchByGoogleIDElseByExactNameAndPosition) {
  auto google = place("Colosseo", 41.8902, 12.4922, "g-colosseum");
  auto exact = place("Forum", 41.8925, 12.4853);
  auto archived = place("Pantheon", 41.8986, 12.4769);
  ASSERT_TRUE(db_.Exec("UPDATE places SET status = 'archived' WHERE id = ?", archived));
  auto deleted = place("Trevi", 41.9009, 12.4833);
  ASSERT_TRUE(db_.Exec("UPDATE places SET deleted_at = ? WHERE id = ?", core::Time::Now(), deleted));
  auto otherOwner = MakeUser("sharer");
  auto otherGroup = MakeGroup(otherOwner);
  model::Place elsewhere{.GroupID = otherGroup, .Name = "Spanish Steps", .Lat = 41.906, .Lng = 12.4828};
  ASSERT_TRUE(model::Create(db_, elsewhere));

  // A different name and position still match through the Google id.
  json::object byGoogle = docPlace("a", "Colosseum (renamed)", 1, 2);
  byGoogle["google_place_id"] = "g-colosseum";
  struct Case {
    json::object place;
    std::string matched;  // the local place, or "" for a new one
  } cases[] = {
      {byGoogle, google},
      {docPlace("b", "Forum", 41.8925, 12.4853), exact},
      {docPlace("c", "Forum", 41.8925000000001, 12.4853), ""},  // the last digit differs
      {docPlace("d", "forum", 41.8925, 12.4853), ""},
      {docPlace("e", "Pantheon", 41.8986, 12.4769), archived},  // any status, but never a deleted place
      {docPlace("f", "Trevi", 41.9009, 12.4833), ""},
      {docPlace("g", "Spanish Steps", 41.906, 12.4828), ""},  // another group's
  };
  for (const auto& c : cases) {
    // Each case runs a separate import; the place count shows whether a copy was created.
    std::int64_t before = places();
    auto r = import(document(fiveDays(), {}, json::array{c.place}, json::array{docStop(str(c.place.at("id")), 1)}));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json.at("places_reused"), c.matched.empty() ? 0 : 1) << c.place.at("name");
    EXPECT_EQ(places(), before + (c.matched.empty() ? 1 : 0)) << c.place.at("name");
    auto stops = Call(alice, "GET", "/api/trips/" + str(r.json.at("id")) + "/places").json.at("data");
    ASSERT_EQ(stops.as_array().size(), 1u);
    if (!c.matched.empty()) {
      EXPECT_EQ(str(stops.at(0).at("place_id")), c.matched) << c.place.at("name");
    } else {
      EXPECT_EQ(stops.at(0).at("place_name"), c.place.at("name"));
      // New copies default to status "active" and source "manual".
      EXPECT_EQ(stops.at(0).at("place_status"), "active");
      EXPECT_EQ(stops.at(0).at("source"), "manual");
    }
  }
}

TEST_P(TransferApi, TheTargetGroupIsTheCallersOwn) {
  auto bob = MakeUser("member");
  auto loner = MakeUser("member");
  auto older = MakeGroup(alice, {bob}, "Older");
  auto newer = MakeGroup(alice, {bob}, "Newer");
  // Backdating the memberships of "Older" by an hour makes it the oldest group the caller belongs
  // to.
  ASSERT_TRUE(db_.Exec("UPDATE group_members SET created_at = ? WHERE group_id = ?",
                       core::Time{core::Time::Now().instant - std::chrono::hours(1), 0}, older));
  auto foreign = MakeGroup(loner, {}, "Foreign");
  // The foreign group is left with no members, and the loner belongs to no group.
  ASSERT_TRUE(db_.Exec("DELETE FROM group_members WHERE user_id = ?", loner.id));
  json::object doc = document(fiveDays(), {}, {}, {});
  auto groupOf = [&](const ApiReply& r) {
    return r.status == 201 ? str(Call(alice, "GET", "/api/trips/" + str(r.json.at("id"))).json.at("group_id"))
                           : std::to_string(r.status);
  };
  json::object named = doc;
  named["group_id"] = newer;
  // Target group by precedence: the document's group_id, then the query's, then the caller's
  // oldest membership.
  EXPECT_EQ(groupOf(import(doc, "", &bob)), older);  // the oldest membership
  EXPECT_EQ(groupOf(import(doc, "?group_id=" + newer, &bob)), newer);
  EXPECT_EQ(groupOf(import(named, "?group_id=" + older, &bob)), newer);  // the document's wins

  // A group the caller does not belong to answers 404, the same as an unknown id.
  EXPECT_EQ(refusal(import(doc, "?group_id=" + foreign, &bob), 404), "group not found");
  json::object notMine = doc;
  notMine["group_id"] = "not-a-group";
  EXPECT_EQ(refusal(import(notMine, "", &bob), 404), "group not found");
  EXPECT_EQ(refusal(import(doc, "", &loner), 400),
            "you don't currently belong to any group, so you can't import a trip \u2014 ask an admin or sharer to add "
            "you to a group first");
  // The refused loner ends up with no trip.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE user_id = ?", loner.id), 0);
}

TEST_P(TransferApi, CapsRefuseBeforeAnythingIsWritten) {
  // 5001 entries, one over the cap, for each list in turn.
  json::array many(5001, docPlace("p", "Colosseum"));
  json::array slots(5001, json::object{{"id", "s"}, {"day_number", 1}, {"slot_type", "lunch"}});
  json::array stops(5001, docStop("p", 1));
  json::object undatedLong{{"title", "Long"}};
  struct Case {
    json::object doc;
    std::string error;
  } cases[] = {
      {document(fiveDays(), {}, many, {}), "too many places (at most 5000 in one trip)"},
      {document(fiveDays(), slots, {}, {}), "too many slots (at most 5000 in one trip)"},
      {document(fiveDays(), {}, {}, stops), "too many trip_places (at most 5000 in one trip)"},
      {document({{"title", "Long"}, {"start_date", "2025-01-01"}, {"end_date", "2035-01-09"}}, {}, {}, {}),
       "a trip cannot be longer than 3660 days"},
      {document(undatedLong, {}, json::array{docPlace("p", "Colosseum")}, json::array{docStop("p", 3661)}),
       "a trip cannot be longer than 3660 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(import(c.doc), 400), c.error);
  // None of the refusals wrote a trip or a place.
  EXPECT_EQ(trips(), 0);
  EXPECT_EQ(places(), 0);

  // At the caps, and beyond the default body limit of a route, it is taken.
  many.resize(5000);
  stops.resize(5000);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].as_object()["id"] = fmt::format("p{}", i);
    many[i].as_object()["notes"] = std::string(200, 'n');
    // Stop place ids cycle through p0 to p9, so every stop finds a carried place and all 5000 are
    // written.
    stops[i].as_object()["place_id"] = fmt::format("p{}", i % 10);
  }
  json::object big = document(fiveDays(), {}, many, stops);
  // Over 1 MiB (1 << 20 = 1048576 bytes), larger than a route's default body limit.
  ASSERT_GT(json::serialize(big).size(), size_t(1) << 20);
  auto r = import(big);
  ASSERT_EQ(r.status, 201) << r.body.substr(0, 300);
  // 5000 places, each created anew, and 5000 stops.
  EXPECT_EQ(r.json.at("places_total"), 5000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", str(r.json.at("id"))), 5000);
}

TEST_P(TransferApi, AFailureInsideTheImportLeavesNothingBehind) {
  // A negative day has no container: the transaction ends after the trip,
  // its days, a new place and a block were written.
  json::array slots{json::object{{"id", "s"}, {"day_number", 1}, {"slot_type", "lunch"}}};
  auto r = import(document(fiveDays(), slots, json::array{docPlace("p", "Colosseum")},
                           json::array{docStop("p", 1), docStop("p", -1)}));
  // The failure inside the transaction answers a generic 500 with code HTTP_500.
  EXPECT_EQ(refusal(r, 500), "failed to import trip");
  EXPECT_EQ(r.json.at("code"), "HTTP_500");
  EXPECT_EQ(trips(), 0);
  EXPECT_EQ(places(), 0);
  // Counts containers and stops across all trips: no other trip exists here, so zero shows that
  // the day containers and the block were rolled back too.
  auto left = db_.QueryOne("SELECT (SELECT COUNT(*) FROM trip_containers) + (SELECT COUNT(*) FROM trip_stops)");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Get<std::int64_t>(0).value_or(-1), 0);
}

TEST_P(TransferApi, ExportNeedsViewAccess) {
  auto trip = makeTrip();
  auto outsider = MakeUser("sharer");
  // An outsider is refused with the same 404 as an unknown trip.
  EXPECT_EQ(refusal(Call(outsider, "GET", "/api/trips/" + trip + "/export"), 404), "trip not found");
  EXPECT_EQ(refusal(Call(alice, "GET", "/api/trips/not-a-trip/export"), 404), "trip not found");
  auto viewer = MakeUser("member");
  model::TripMember m{.TripID = trip, .UserID = viewer.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, m));
  auto r = Call(viewer, "GET", "/api/trips/" + trip + "/export");
  ASSERT_EQ(r.status, 200) << r.body;
  // A trip without stops exports null places but empty slot and trip-place arrays.
  EXPECT_TRUE(r.json.at("places").is_null());  // nothing planned
  EXPECT_EQ(r.json.at("slots"), json::array{});
  EXPECT_EQ(r.json.at("trip_places"), json::array{});
}

// Every TEST_P runs once per engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, TransferApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace handler
