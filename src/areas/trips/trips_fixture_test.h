// The fixture of the trips area's API tests: the real server on either
// engine, a sharer (alice) with a group, and shortcuts that lay out an
// itinerary through the model and read back where its stops are.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "model/model.h"
#include "support/api_test.h"

namespace trips_testing {

using DayOrder = std::pair<std::int64_t, std::int64_t>;

// A JSON string's text; "" for anything else.
inline std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

class TripsFixture : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("sharer", "Alice");
    group = MakeGroup(alice);
  }

  std::string makeTrip(const std::string& start = "2025-03-01", const std::string& end = "2025-03-05",
                       const std::string& title = "Rome") {
    auto r = Call(alice, "POST", "/api/trips",
                  {{"title", title}, {"start_date", start}, {"end_date", end}, {"group_id", group}});
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json.at("id"));
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  // The unscheduled container of a day, or the shortlist for day 0.
  std::string dayContainer(const std::string& trip, std::int64_t day) {
    auto row = day == 0 ? db_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist'", trip)
                        : db_.QueryOne(
                              "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled' AND day_number = ?",
                              trip, day);
    EXPECT_TRUE(row) << "day " << day;
    return row ? row->Get<std::string>(0).value_or("") : "";
  }

  std::string addStop(const std::string& trip, const std::string& container, const std::string& place,
                      std::int64_t order) {
    model::TripStop stop{.TripID = trip, .ContainerID = container, .PlaceID = place, .Order = order};
    auto r = model::Create(db_, stop);
    EXPECT_TRUE(r) << r.error().Text();
    return stop.ID;
  }

  std::string addBlock(const std::string& trip, std::int64_t day) {
    model::TripContainer block{.TripID = trip, .Kind = "block", .DayNumber = day, .SlotType = "morning", .Order = 1};
    auto r = model::Create(db_, block);
    EXPECT_TRUE(r) << r.error().Text();
    return block.ID;
  }

  // Where a stop is now: its container's day (0 for the shortlist) and its order.
  DayOrder stopAt(const std::string& stop) {
    auto row = db_.QueryOne(
        "SELECT COALESCE(c.day_number, 0), st.\"order\" FROM trip_stops st JOIN trip_containers c ON c.id = st.container_id"
        " WHERE st.id = ?",
        stop);
    EXPECT_TRUE(row) << row.error().Text();
    if (!row) return {-1, -1};
    return {row->Get<std::int64_t>(0).value_or(-1), row->Get<std::int64_t>(1).value_or(-1)};
  }

  static std::string refusal(const testsupport::ApiReply& r, int status) {
    EXPECT_EQ(r.status, status) << r.body;
    return r.json.is_object() && r.json.as_object().contains("error") ? str(r.json.at("error")) : r.body;
  }

  testsupport::Caller alice;
  std::string group;
};

}  // namespace trips_testing
