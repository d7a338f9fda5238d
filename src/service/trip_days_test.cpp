// The day containers a trip's dates give it, made where trips are created
// and saved (service::CreateTrip, SaveTrip), on both engines.
#include "service/trip_days.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "service/trips.h"

namespace service {
namespace {

using namespace std::chrono;
using Container = std::tuple<std::string, std::int64_t, std::int64_t>;  // kind, day, order

core::Time at(int y, unsigned m, unsigned d, int hh, int mm, int offsetMinutes = 0) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm);
  return core::Time{local - minutes(offsetMinutes), offsetMinutes * 60};
}

class TripDaysTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }

  // A user to own trips (PostgreSQL enforces the foreign key).
  std::string owner() {
    model::User u{.Email = model::NewID() + "@example.com"};
    auto r = model::Create(db_, u);
    EXPECT_TRUE(r) << r.error().Text();
    return u.ID;
  }

  model::Trip trip(std::string title, std::optional<core::Time> start, std::optional<core::Time> end) {
    model::Trip t;
    t.UserID = owner();
    t.Title = std::move(title);
    t.StartDate = start;
    t.EndDate = end;
    return t;
  }

  // The trip's containers, sorted.
  std::vector<Container> containers(const std::string& tripID) {
    auto list = model::Find<model::TripContainer>(db_, "trip_id = ?", {tripID});
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<Container> out;
    if (!list) return out;
    for (const auto& c : *list) out.emplace_back(c.Kind, c.DayNumber.value_or(0), c.Order);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
};

TEST_P(TripDaysTest, CreatingAndSavingGiveEachDayItsContainer) {
  // Three days apart: shortlist plus days 1..3; saving again adds nothing.
  model::Trip t = trip("Lisbon", at(2024, 5, 3, 9, 0), at(2024, 5, 5, 18, 0));
  auto r = CreateTrip(db_, t);
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<Container> three = {{"shortlist", 0, 0}, {"unscheduled", 1, -1}, {"unscheduled", 2, -1}, {"unscheduled", 3, -1}};
  EXPECT_EQ(containers(t.ID), three);
  ASSERT_TRUE(SaveTrip(db_, t));
  EXPECT_EQ(containers(t.ID), three);

  // Lengthened to 5, then shortened to 3: days 4 and 5 stay.
  t.EndDate = at(2024, 5, 7, 18, 0);
  ASSERT_TRUE(SaveTrip(db_, t));
  EXPECT_EQ(containers(t.ID).size(), 6u);
  t.EndDate = at(2024, 5, 5, 18, 0);
  ASSERT_TRUE(SaveTrip(db_, t));
  EXPECT_EQ(containers(t.ID).size(), 6u);

  // No dates: only the shortlist.
  model::Trip open = trip("Someday", std::nullopt, std::nullopt);
  ASSERT_TRUE(CreateTrip(db_, open));
  EXPECT_EQ(containers(open.ID), (std::vector<Container>{{"shortlist", 0, 0}}));

  // A concurrent creation of the same default containers is no error.
  ASSERT_TRUE(EnsureTripDays(db_, t.ID, 7));
  EXPECT_EQ(containers(t.ID).size(), 8u);
  ASSERT_TRUE(EnsureTripDays(db_, t.ID, 7));
  EXPECT_EQ(containers(t.ID).size(), 8u);
}

TEST_P(TripDaysTest, DaysCountInTheDatesOwnOffset) {
  // 23:30 on the 1st at UTC-5 is the 2nd in UTC, yet the trip starts on the 1st.
  model::Trip t = trip("Night flight", at(2024, 1, 1, 23, 30, -300), at(2024, 1, 3, 10, 0, -300));
  ASSERT_TRUE(CreateTrip(db_, t));
  EXPECT_EQ(containers(t.ID).size(), 4u);  // shortlist + days 1..3
}

TEST_P(TripDaysTest, FailingContainersUndoTheTrip) {
  std::string uid = owner();
  ASSERT_TRUE(db_.Exec("DROP TABLE trip_stops"));
  ASSERT_TRUE(db_.Exec("DROP TABLE trip_containers"));
  auto run = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    model::Trip t;
    t.Title = "doomed";
    t.UserID = uid;
    EXPECT_FALSE(CreateTrip(tx, t));
    // The caller's transaction is still usable after the failure.
    auto ins = tx.Exec("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    if (!ins) return std::unexpected(ins.error());
    return {};
  });
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(count("SELECT count(*) FROM trips WHERE title = ?", "doomed"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM app_settings WHERE key = ?", "k"), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, TripDaysTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
