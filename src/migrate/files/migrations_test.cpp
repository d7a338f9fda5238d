// The registered migrations on both engines: a fresh database, a database
// from before groups, and the data moves one by one.
#include "migrate/files/files.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "database/testing.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "migrate/files/support.h"
#include "migrate/runner.h"
#include "model/email_domains.h"
#include "model/schema.h"

namespace migrate::files {
namespace {

using namespace std::chrono;

// Deterministic UUID-shaped ids with n zero-padded into the last 12 digits, so ORDER BY id sorts
// rows by n. Example: uuid(5) ends in 000000000005.
std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

// Builds a Time from local wall-clock fields and an offset in minutes east of UTC. The instant is
// the local time minus the offset, and the second field stores the offset in seconds. Example:
// at(2024, 3, 1, 23, 30, -300) is 04:30 UTC on 2 March with offset -18000.
core::Time at(int y, unsigned m, unsigned d, int hh = 12, int mm = 0, int offsetMinutes = 0) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm);
  return core::Time{local - minutes(offsetMinutes), offsetMinutes * 60};
}


// A parameterised fixture, instantiated at the end for both engines; db_ and pg() come from
// EngineTest.
class MigrationsTest : public database::testdb::EngineTest {
 protected:
  logging::ScopedCapture quiet_;  // tests read the records they need through captures of their own

  // An ASSERT inside a void helper ends only this helper, so callers go on after a failed run and
  // fail later on their own checks.
  void migrateAll() {
    auto r = migrate::Run(db_, versionsFromFiles());
    ASSERT_TRUE(r) << r.error().Text();
  }
  // Runs one migration as the runner would, in a transaction of its own.
  core::Result<void> runOne(const Migration& m) {
    // Running inside Transaction means a failing migration rolls back, as it would under the
    // runner. The result is returned for the test to check.
    return db_.Transaction([&](database::Tx& tx) { return m(tx); });
  }
  void exec(std::string_view sql, database::Params params = {}) {
    auto r = db_.Exec(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  // Wraps each argument in database::Value, so tests can pass strings, ints, bools, Times and
  // optionals straight through.
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    const database::Value values[] = {database::Value(args)...};
    exec(sql, database::Params(values));
  }
  // Returns -1 when the query fails or the first column is not an integer, after recording a
  // non-fatal failure.
  std::int64_t count(std::string_view sql) {
    auto row = db_.QueryOne(sql);
    EXPECT_TRUE(row) << sql << ": " << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
  // Base tables sorted by name, with SQLite's internal tables left out, so both engines can be
  // compared with one fixed list.
  std::vector<std::string> tableNames() {
    return strings(
        pg() ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
               "AND table_type = 'BASE TABLE' ORDER BY table_name"
             : "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
  }
  // NULL values come back as the text "NULL", so they still show up in comparisons.
  std::vector<std::string> strings(std::string_view sql) {
    std::vector<std::string> out;
    auto rows = db_.Query(sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Text();
    if (rows) {
      for (database::Row row : *rows) out.push_back(row.Get<std::optional<std::string>>(0).value().value_or("NULL"));
    }
    return out;
  }

  // created_at and updated_at both get created, which lets a test check that a migration left
  // updated_at alone.
  void user(int n, std::string_view email, std::string_view role = "member", bool active = true, bool guest = false,
            core::Time created = at(2024, 1, 1), std::string_view name = "") {
    exec(
        "INSERT INTO users (id, name, email, role, is_active, is_guest, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        uuid(n), name, email, role, active, guest, created, created);
  }
  // Every trip gets uid "uid-n", so Migrate7 touches only trips whose uid a test clears.
  void trip(int n, std::optional<core::Time> start = std::nullopt, std::optional<core::Time> end = std::nullopt,
            std::optional<std::string> owner = std::nullopt) {
    exec("INSERT INTO trips (id, user_id, title, start_date, end_date, uid, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
         uuid(n), owner, fmt::format("trip {}", n), start, end, fmt::format("uid-{}", n), at(2024, 1, 1));
  }
  void place(int n) {
    exec("INSERT INTO places (id, name, lat, lng) VALUES (?, ?, 1.5, 2.5)", uuid(n), fmt::format("place {}", n));
  }
};

// On a fresh database the table set, the log and the ledger must all agree on migrations 1 to 11.
TEST_P(MigrationsTest, FreshDatabaseGetsTheWholeSchemaInOrder) {
  logging::ScopedCapture capture;
  migrateAll();
  // The baseline's 28 tables and the ledger.
  const std::vector<std::string> want = {"ai_tasks",
                                         "albums",
                                         "app_settings",
                                         "device_tokens",
                                         "devices",
                                         "event_matches",
                                         "events",
                                         "group_members",
                                         "group_messages",
                                         "groups",
                                         "inbox_items",
                                         "invite_tokens",
                                         "pairing_tokens",
                                         "photos",
                                         "place_interactions",
                                         "places",
                                         "push_subscriptions",
                                         "schema_migrations",
                                         "server_identities",
                                         "trip_albums",
                                         "trip_containers",
                                         "trip_members",
                                         "trip_places",
                                         "trip_slots",
                                         "trip_stops",
                                         "trip_todo_assignees",
                                         "trip_todos",
                                         "trips",
                                         "users"};
  EXPECT_EQ(tableNames(), want);

  std::vector<std::string> applied;
  // Every captured record must be "migration applied"; anything else fails with the record
  // printed.
  for (auto& r : logging::Records(capture)) {
    ASSERT_EQ(r["msg"].as_string(), "migration applied")
        << "nothing else is logged on a fresh database: " << boost::json::serialize(r);
    applied.push_back(std::string(r["name"].as_string()));
  }
  std::vector<std::string> names;
  // The runner logs and records migrations under the names "*files.Migrate1" to
  // "*files.Migrate11", in id order.
  for (int i = 1; i <= 11; ++i) names.push_back(fmt::format("*files.Migrate{}", i));
  EXPECT_EQ(applied, names);
  EXPECT_EQ(strings("SELECT name FROM schema_migrations ORDER BY id"), names);

  // A second start applies nothing and says nothing.
  capture.Clear();
  // With the ledger at 11, a second run must neither apply nor log anything.
  migrateAll();
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 11);

  // A build that knows only up to 11 refuses a ledger at 12.
  exec("INSERT INTO schema_migrations (id, name) VALUES (12, '*files.Migrate12')");
  auto refused = migrate::Run(db_, versionsFromFiles());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("(its schema is at migration 12, this build knows up to 11)"),
            std::string::npos)
      << refused.error().Text();
}

TEST_P(MigrationsTest, UniqueIndexesOfMigrationsTwoAndThree) {
  migrateAll();
  trip(1);
  // Two events with source_url '' are accepted because the partial unique index leaves out empty
  // URLs.
  exec("INSERT INTO events (id, name, source_url) VALUES (?, 'a', 'https://x'), (?, 'b', ''), (?, 'c', '')", uuid(10),
       uuid(11), uuid(12));
  auto dup = db_.Exec("INSERT INTO events (id, name, source_url) VALUES (?, 'd', 'https://x')", uuid(13));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(database::kUniqueViolation)) << dup.error().Text();

  const std::string container =
      "INSERT INTO trip_containers (id, trip_id, kind, day_number, \"order\") VALUES (?, ?, ?, ?, 0)";
  exec(container, uuid(20), uuid(1), "unscheduled", 1);
  // Two blocks on the same day are accepted because Migrate3's indexes cover only unscheduled and
  // shortlist rows.
  exec(container, uuid(21), uuid(1), "block", 1);
  exec(container, uuid(22), uuid(1), "block", 1);
  exec(container, uuid(23), uuid(1), "shortlist", std::nullopt);
  // Fails on the second unscheduled container for day 1.
  EXPECT_FALSE(db_.Exec(container, uuid(24), uuid(1), "unscheduled", 1));
  EXPECT_FALSE(db_.Exec(container, uuid(25), uuid(1), "shortlist", std::nullopt));
}

TEST_P(MigrationsTest, DuplicateSourceUrlsKeepTheEarliestEvent) {
  migrateAll();
  // The index is dropped so that duplicates can be inserted for Migrate2 to settle.
  exec("DROP INDEX idx_events_source_url_unique");
  const std::string ins = "INSERT INTO events (id, name, source_url, created_at) VALUES (?, ?, ?, ?)";
  // Equal times: the smaller id keeps the URL, whatever the insert order.
  exec(ins, uuid(9), "later id", "https://a", at(2024, 5, 1));
  exec(ins, uuid(2), "smaller id", "https://a", at(2024, 5, 1));
  exec(ins, uuid(1), "newer", "https://b", at(2024, 5, 2));
  exec(ins, uuid(8), "older", "https://b", at(2024, 5, 1));
  exec(ins, uuid(3), "alone", "https://c", at(2024, 5, 1));
  exec(ins, uuid(4), "empty 1", "", at(2024, 5, 1));
  exec(ins, uuid(5), "empty 2", "", at(2024, 5, 1));
  auto r = runOne(Migrate2);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(strings("SELECT name FROM events WHERE source_url != '' ORDER BY name"),
            (std::vector<std::string>{"alone", "older", "smaller id"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE source_url = ''"), 4);
  // Migrate2 rebuilt the unique index, so a new duplicate fails.
  EXPECT_FALSE(db_.Exec(ins, uuid(6), "again", "https://a", at(2024, 6, 1))) << "the index is back";
}

TEST_P(MigrationsTest, UserNamesFromTheirAddresses) {
  migrateAll();
  const core::Time stamp = at(2020, 2, 2);
  user(1, "anna@example.com", "member", true, false, stamp);
  user(2, fmt::format("p1@{}", model::kPendingMemberEmailDomain));
  user(3, fmt::format("s1@{}", model::kShareLinkEmailDomain));
  // Users 4 and 5 stay unnamed: the '@' is at position 0 for one and absent for the other. User 6
  // already has a name and is not selected. Soft-deleted user 7 is still named. User 8 takes the
  // text before its first '@', "a".
  user(4, "@example.com");
  user(5, "no-at-sign");
  user(6, "bob@example.com", "member", true, false, stamp, "Robert");
  user(7, "gone@example.com");
  exec("UPDATE users SET deleted_at = ? WHERE id = ?", at(2024, 3, 3), uuid(7));
  user(8, "a@b@example.com");
  auto r = runOne(Migrate5);
  ASSERT_TRUE(r) << r.error().Text();
  // ORDER BY id sorts by n here because of the uuid() format.
  EXPECT_EQ(strings("SELECT name FROM users ORDER BY id"),
            (std::vector<std::string>{"anna", "", "", "", "", "Robert", "gone", "a"}));
  auto updated = db_.QueryOne("SELECT updated_at FROM users WHERE id = ?", uuid(1));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Get<core::Time>(0).value().instant, stamp.instant) << "only the name changes";
}

// Migrate10 is run on its own against a dateless trip, one slot and seven trip_places.
TEST_P(MigrationsTest, MovesSlotsAndTripPlacesIntoContainersOnce) {
  migrateAll();
  trip(1);
  for (int p = 101; p <= 107; ++p) place(p);
  exec(
      "INSERT INTO trip_slots (id, trip_id, day_number, slot_type, start_time, end_time, \"order\", created_at) "
      "VALUES (?, ?, 1, 'morning', '09:00', '12:00', 2, ?)",
      uuid(50), uuid(1), at(2023, 7, 7));
  // The trip has its shortlist already; it is reused.
  const std::string shortlist = uuid(60);
  exec("INSERT INTO trip_containers (id, trip_id, kind, \"order\") VALUES (?, ?, 'shortlist', 0)", shortlist, uuid(1));
  auto tripPlace = [&](int id, int placeN, std::optional<std::string> slot, int day, int order, bool backup) {
    exec(
        "INSERT INTO trip_places (id, trip_id, place_id, slot_id, day_number, \"order\", is_backup, personal_notes, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        uuid(id), uuid(1), uuid(placeN), slot, day, order, backup, fmt::format("notes {}", id),
        at(2023, 8, id % 28 + 1));
  };
  tripPlace(201, 101, uuid(50), 1, 5, false);
  tripPlace(202, 102, uuid(50), 1, 1, true);
  tripPlace(203, 103, uuid(50), 1, 3, false);
  tripPlace(204, 104, std::nullopt, 0, 7, false);  // day 0: the shortlist
  tripPlace(205, 105, std::nullopt, 2, 4, false);  // day 2: its unscheduled container
  tripPlace(206, 106, std::nullopt, 2, 2, false);
  // A slot that is gone (PostgreSQL's foreign key prevents that): the day's default.
  tripPlace(207, 107, pg() ? std::nullopt : std::optional<std::string>(uuid(99)), 3, 0, false);

  logging::ScopedCapture capture;
  auto r = runOne(Migrate10);
  ASSERT_TRUE(r) << r.error().Text();
  auto moved = logging::WithMsg(capture, "moved trip stops into containers");
  ASSERT_EQ(moved.size(), 1u);
  // Seven trip_places become seven stops, and the single slot becomes one block.
  EXPECT_EQ(moved[0]["stops"].as_int64(), 7);
  EXPECT_EQ(moved[0]["blocks"].as_int64(), 1);

  // The slot became a block with its own id and fields.
  auto block = db_.QueryOne(
      "SELECT kind, day_number, slot_type, start_time, end_time, \"order\" FROM trip_containers WHERE id = ?",
      uuid(50));
  ASSERT_TRUE(block) << block.error().Text();
  EXPECT_EQ(block->Get<std::string>(0).value(), "block");
  EXPECT_EQ(block->Get<int>(1).value(), 1);
  EXPECT_EQ(block->Get<std::string>(2).value(), "morning");
  EXPECT_EQ(block->Get<std::string>(3).value(), "09:00");
  EXPECT_EQ(block->Get<int>(5).value(), 2);

  // Orders 5, 1, 3 in the slot become 0, 1, 2 in the order 1, 3, 5.
  EXPECT_EQ(strings(fmt::format("SELECT id FROM trip_stops WHERE container_id = '{}' ORDER BY \"order\"", uuid(50))),
            (std::vector<std::string>{uuid(202), uuid(203), uuid(201)}));
  EXPECT_EQ(strings(fmt::format(
                "SELECT CAST(\"order\" AS text) AS v FROM trip_stops WHERE container_id = '{}' ORDER BY \"order\"",
                uuid(50))),
            (std::vector<std::string>{"0", "1", "2"}));
  auto stop = db_.QueryOne(
      "SELECT is_alternative, personal_notes, place_id, trip_id, created_at FROM trip_stops WHERE id = ?", uuid(202));
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->Get<bool>(0).value());
  EXPECT_EQ(stop->Get<std::string>(1).value(), "notes 202");
  EXPECT_EQ(stop->Get<std::string>(2).value(), uuid(102));
  EXPECT_EQ(stop->Get<core::Time>(4).value().instant, at(2023, 8, 202 % 28 + 1).instant);

  EXPECT_EQ(strings(fmt::format("SELECT container_id FROM trip_stops WHERE id = '{}'", uuid(204))),
            (std::vector<std::string>{shortlist}));
  auto day2 = db_.QueryOne(
      "SELECT c.id, c.\"order\" FROM trip_containers c WHERE c.trip_id = ? AND c.kind = 'unscheduled' AND "
      "c.day_number = 2",
      uuid(1));
  ASSERT_TRUE(day2) << day2.error().Text();
  // A day container created here gets order -1, the same value Migrate11 uses.
  EXPECT_EQ(day2->Get<int>(1).value(), -1);
  // On day 2, uuid(206) with old order 2 comes before uuid(205) with old order 4.
  EXPECT_EQ(strings(fmt::format("SELECT id FROM trip_stops WHERE container_id = '{}' ORDER BY \"order\"",
                                day2->Get<std::string>(0).value())),
            (std::vector<std::string>{uuid(206), uuid(205)}));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
                              "WHERE s.id = '{}' AND c.kind = 'unscheduled' AND c.day_number = 3",
                              uuid(207))),
            1);
  // The old trip_places rows are kept, not deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_places"), 7) << "old rows stay";

  // Again: everything is already a stop, nothing moves.
  capture.Clear();
  r = runOne(Migrate10);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops"), 7);
  // The containers are the block, the reused shortlist, and the unscheduled ones for days 2 and 3.
  // Day 1's stops all went into the block.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers"), 4);
}

TEST_P(MigrationsTest, DayContainersOfEveryTrip) {
  migrateAll();
  // 3 to 5 March inclusive is 3 days.
  trip(1, at(2024, 3, 3), at(2024, 3, 5));                // 3 days
  trip(2);                                                // no dates: shortlist only
  trip(3, at(2024, 3, 5), at(2024, 3, 3));                // ends before it starts: shortlist only
  trip(4, at(2024, 3, 3, 0, 0), at(2024, 3, 3, 23, 59));  // one day
  // Trip 1 has day 2 and its shortlist already.
  exec(
      "INSERT INTO trip_containers (id, trip_id, kind, day_number, \"order\") VALUES (?, ?, 'unscheduled', 2, -1), "
      "(?, ?, 'shortlist', NULL, 0)",
      uuid(90), uuid(1), uuid(91), uuid(1));
  // Soft-deleting trip 4 checks that Migrate11 does not skip deleted trips.
  exec("UPDATE trips SET deleted_at = ? WHERE id = ?", at(2024, 4, 4), uuid(4));  // soft-deleted trips too

  logging::ScopedCapture capture;
  auto r = runOne(Migrate11);
  ASSERT_TRUE(r) << r.error().Text();
  auto filled = logging::WithMsg(capture, "filled in trip day containers");
  ASSERT_EQ(filled.size(), 1u);
  // Trip 1 gains days 1 and 3; trips 2 and 3 gain their shortlist; trip 4 gains its shortlist and
  // day 1.
  EXPECT_EQ(filled[0]["containers"].as_int64(), 2 + 1 + 1 + 2);
  // Counts all four trips read, not just those that changed.
  EXPECT_EQ(filled[0]["trips"].as_int64(), 4);

  auto days = [&](int trip) {
    return strings(
        fmt::format("SELECT CAST(day_number AS text) AS v FROM trip_containers WHERE trip_id = '{}' AND "
                    "kind = 'unscheduled' ORDER BY day_number",
                    uuid(trip)));
  };
  EXPECT_EQ(days(1), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(days(2), std::vector<std::string>{});
  EXPECT_EQ(days(3), std::vector<std::string>{});
  EXPECT_EQ(days(4), std::vector<std::string>{"1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE kind = 'shortlist'"), 4);
  // Every unscheduled container, old or new, has order -1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE kind = 'unscheduled' AND \"order\" != -1"), 0);

  // Nothing left to add: silent.
  capture.Clear();
  ASSERT_TRUE(runOne(Migrate11));
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(TripDayCount, CalendarDaysInTheirOwnOffsets) {
  EXPECT_EQ(tripDayCount(std::nullopt, at(2024, 3, 5)), 0);
  EXPECT_EQ(tripDayCount(at(2024, 3, 3), std::nullopt), 0);
  EXPECT_EQ(tripDayCount(at(2024, 3, 3), at(2024, 3, 5)), 3);
  // Same calendar day, even with the start later in the day, counts as 1: dates are compared, not
  // hours.
  EXPECT_EQ(tripDayCount(at(2024, 3, 3, 23, 59), at(2024, 3, 3, 0, 0)), 1);
  EXPECT_EQ(tripDayCount(at(2024, 3, 4), at(2024, 3, 3)), 0);
  EXPECT_EQ(tripDayCount(at(2024, 3, 5), at(2024, 3, 3)), 0);
  // 23:30 on the 1st at UTC-5 is the 1st, though it is the 2nd in UTC.
  EXPECT_EQ(tripDayCount(at(2024, 3, 1, 23, 30, -300), at(2024, 3, 3, 1, 0, -300)), 3);
  // Start 1 March 00:30 at +2:00 is 29 February UTC, and end 1 March 23:00 at -10:00 is 2 March
  // UTC. Both are 1 March locally, so 1 day.
  EXPECT_EQ(tripDayCount(at(2024, 3, 1, 0, 30, 120), at(2024, 3, 1, 23, 0, -600)), 1);
  // 2024 is a leap year: 31 December 2023 to 31 December 2024 inclusive is 367 days.
  EXPECT_EQ(tripDayCount(at(2023, 12, 31), at(2024, 12, 31)), 367);
}

TEST_P(MigrationsTest, DatabaseFromBeforeGroupsWaitsForAnAdmin) {
  migrateAll();
  // An older database: only the baseline (and the indexes) applied, content
  // without groups, users without an admin.
  exec("DELETE FROM schema_migrations WHERE id >= 4");
  exec("INSERT INTO server_identities (server_id, public_key, secret_key) VALUES (?, 'pk', 'sk')", uuid(999));
  user(1, "anna@example.com", "member", true, false, at(2024, 1, 2));
  user(2, "guest@example.com", "member", true, true, at(2024, 1, 3));
  user(3, "off@example.com", "member", false, false, at(2024, 1, 4));
  trip(10, at(2024, 3, 3), at(2024, 3, 4), uuid(1));
  // An empty uid makes this trip the single one Migrate7 fills in.
  exec("UPDATE trips SET uid = '' WHERE id = ?", uuid(10));
  place(20);
  exec("INSERT INTO albums (id, title) VALUES (?, 'album')", uuid(30));
  exec("INSERT INTO photos (id, trip_id, r2_key) VALUES (?, ?, 'k')", uuid(40), uuid(10));
  exec("INSERT INTO trip_places (id, trip_id, place_id, day_number, \"order\") VALUES (?, ?, ?, 1, 0)", uuid(50),
       uuid(10), uuid(20));

  {
    logging::ScopedCapture capture;
    migrateAll();
    auto warned = logging::WithMsg(capture, "group container migration deferred: no admin user yet");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["level"].as_string(), "WARN");
    EXPECT_TRUE(warned[0].contains("error"));
    auto deferred = logging::WithMsg(capture, "migration deferred to a later boot");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0]["id"].as_int64(), 4);
    EXPECT_EQ(deferred[0]["name"].as_string(), "*files.Migrate4");
    // Migrations 5 to 11 are applied while 4 is deferred: 7 in all.
    EXPECT_EQ(logging::WithMsg(capture, "migration applied").size(), 7u);
    auto identity = logging::WithMsg(capture, "backfilled trip identity");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0]["count"].as_int64(), 1);
    EXPECT_EQ(logging::WithMsg(capture, "backfilled photo uploader").size(), 1u);
    EXPECT_EQ(logging::WithMsg(capture, "moved trip stops into containers").size(), 1u);
    EXPECT_EQ(logging::WithMsg(capture, "filled in trip day containers").size(), 1u);
  }
  // The ledger keeps a gap at 4 until an admin exists.
  EXPECT_EQ(strings("SELECT CAST(id AS text) AS v FROM schema_migrations ORDER BY id"),
            (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trips WHERE group_id IS NULL"), 1) << "nothing assigned yet";
  EXPECT_EQ(strings("SELECT name FROM users WHERE id = '" + uuid(1) + "'"), std::vector<std::string>{"anna"});
  EXPECT_EQ(strings("SELECT origin_server_id FROM trips"), std::vector<std::string>{uuid(999)});
  // The new uid is 36 characters, the length of a hyphenated UUID.
  EXPECT_EQ(strings("SELECT uid FROM trips").at(0).size(), 36u);
  EXPECT_EQ(strings("SELECT user_id FROM photos"), std::vector<std::string>{uuid(1)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops"), 1);
  // Trip 10 runs from 3 to 4 March, so it has day containers for days 1 and 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE kind = 'unscheduled'"), 2);

  {  // Still no admin: deferred again, the start goes on.
    logging::ScopedCapture capture;
    migrateAll();
    // Only migration 4 is pending, and without an admin it defers again.
    EXPECT_EQ(logging::WithMsg(capture, "migration deferred to a later boot").size(), 1u);
    EXPECT_EQ(logging::WithMsg(capture, "migration applied").size(), 0u);
  }

  // Two admins now; the older one (even soft-deleted) owns the group.
  user(4, "boss@example.com", "admin", true, false, at(2024, 2, 1));
  user(5, "first@example.com", "admin", true, false, at(2023, 1, 1));
  exec("UPDATE users SET deleted_at = ? WHERE id = ?", at(2024, 5, 5), uuid(5));
  logging::ScopedCapture capture;
  migrateAll();
  auto applied = logging::WithMsg(capture, "migration applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["id"].as_int64(), 4);
  auto assigned = logging::WithMsg(capture, "group container migration: assigned orphaned content to default group");
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[0]["owner_user_id"].as_string(), uuid(5));

  auto group = db_.QueryOne("SELECT id, name, created_by FROM \"groups\"");
  ASSERT_TRUE(group) << group.error().Text();
  const std::string groupID = group->Get<std::string>(0).value();
  EXPECT_EQ(assigned[0]["group_id"].as_string(), groupID);
  EXPECT_EQ(group->Get<std::string>(1).value(), "My Group");
  EXPECT_EQ(group->Get<std::string>(2).value(), uuid(5));
  // The guest uuid(2) and the inactive uuid(3) are not added; uuid(5) is the owner.
  EXPECT_EQ(strings("SELECT user_id || ' ' || role FROM group_members ORDER BY user_id"),
            (std::vector<std::string>{uuid(1) + " member", uuid(4) + " member", uuid(5) + " owner"}));
  for (const char* table : {"trips", "places", "albums"}) {
    EXPECT_EQ(strings(fmt::format("SELECT group_id FROM {}", table)), std::vector<std::string>{groupID}) << table;
  }
  // With 4 applied, the ledger is complete at 11.
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 11);
}

TEST_P(MigrationsTest, PostgresCleanupsIgnoreFailedStatements) {
  migrateAll();
  exec("ALTER TABLE places ADD COLUMN location text");
  exec("ALTER TABLE users ADD COLUMN oidc_subject text");
  exec("CREATE UNIQUE INDEX idx_users_oidc_subject_unique ON users (oidc_subject)");
  // Removing ledger row 9 makes the next run apply Migrate9 again over the columns just added.
  exec("DELETE FROM schema_migrations WHERE id = 9");
  auto r = migrate::Run(db_, versionsFromFiles());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations WHERE id = 9"), 1);
  auto places = model::ColumnNames(db_, "places");
  auto users = model::ColumnNames(db_, "users");
  ASSERT_TRUE(places && users);
  auto has = [](const std::vector<std::string>& cols, const char* c) {
    return std::find(cols.begin(), cols.end(), c) != cols.end();
  };
  if (pg()) {
    // Without PostGIS the extension and the coordinate copy fail; the
    // migration goes on and drops the columns anyway.
    EXPECT_FALSE(has(*places, "location"));
    EXPECT_FALSE(has(*users, "oidc_subject"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() AND "
                    "table_name = 'pairing_tokens' AND column_name = 'user_id' AND is_nullable = 'YES'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname IN "
                    "('idx_pairing_tokens_trip_id', 'idx_pairing_tokens_group_id')"),
              2);
  } else {
    // On SQLite, Migrate9 returns before any statement, so the added columns remain.
    EXPECT_TRUE(has(*places, "location")) << "SQLite is left alone";
    EXPECT_TRUE(has(*users, "oidc_subject"));
  }
}

// Runs every TEST_P once per engine, with the test names taken from EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, MigrationsTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace migrate::files
