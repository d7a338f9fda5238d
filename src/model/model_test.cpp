// The model on both engines: the baseline migration's schema, Sync, the
// live entity declarations against that schema, hooks, row mapping and
// JSON. (The day containers of trips are tested in service/trip_days_test.)
#include "model/model.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <regex>
#include <set>

#include "database/testing.h"
#include "migrate/files/files.h"

namespace model {
namespace {

using namespace std::chrono;
using database::Dialect;

// Builds a Time from a wall-clock reading at a UTC offset in minutes. The instant is local minus
// offset, and the offset is kept in seconds. For example, at(2024,1,1,23,30,0,0,-300) is
// 2024-01-02 04:30 UTC with offsetSeconds -18000.
Time at(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0, int micros = 0, int offsetMinutes = 0) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros);
  return Time{local - minutes(offsetMinutes), offsetMinutes * 60};
}

// Compared for exact equality with the migrated schema, so a table added to or dropped from the
// baseline must be added or removed here too.
const std::set<std::string> kBaselineTables = {
    "users",          "groups",          "group_members",     "trips",        "places",
    "trip_slots",     "trip_places",     "trip_containers",   "trip_stops",   "trip_members",
    "albums",         "photos",          "trip_albums",       "events",       "inbox_items",
    "place_interactions", "server_identities", "pairing_tokens", "group_messages", "app_settings",
    "device_tokens",  "push_subscriptions", "trip_todos",     "trip_todo_assignees", "invite_tokens",
    "devices",        "event_matches",   "ai_tasks"};

// The two key columns the baseline declares as text where the entity says uuid.
bool assigneeKey(const std::string& table, const std::string& column) {
  // Used when computing expected types: these two columns are expected as text instead of the
  // entity's uuid.
  return table == "trip_todo_assignees" && (column == "todo_id" || column == "user_id");
}

// Parameterised over both engines, so every TEST_P here runs once on SQLite and once on
// PostgreSQL; db_, pg() and dialect() come from EngineTest.
class ModelTest : public database::testdb::EngineTest {
 protected:
  // The baseline plus migration 3's indexes on the default containers.
  void migrate() {
    // ASSERT inside a void helper only returns from migrate itself, so callers go on after a
    // failure and fail on later checks.
    ASSERT_TRUE(migrate::files::Migrate1(db_)) << "baseline";
    // Partial unique indexes: at most one unscheduled container per trip and day, and one
    // shortlist per trip.
    for (const char* sql :
         {"CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_unscheduled_per_day ON trip_containers (trip_id, "
          "day_number) WHERE kind = 'unscheduled'",
          "CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_shortlist_per_trip ON trip_containers (trip_id) WHERE "
          "kind = 'shortlist'"}) {
      auto r = db_.Exec(sql);
      ASSERT_TRUE(r) << r.error().Text();
    }
  }

  std::set<std::string> tables() {
    // Only base tables on PostgreSQL, so views are not counted.
    auto rows = pg() ? db_.Query("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                 "current_schema() AND table_type = 'BASE TABLE'")
                     : db_.Query("SELECT name FROM sqlite_master WHERE type = 'table'");
    EXPECT_TRUE(rows);
    std::set<std::string> out;
    for (const auto& r : *rows) out.insert(*r.Get<std::string>(0));
    return out;
  }

  // column -> declared type as the engine reports it, normalised to our words.
  std::map<std::string, std::string> columnTypes(const std::string& table) {
    // Maps PostgreSQL's internal udt names to the words DeclaredType uses. An unmapped name comes
    // back prefixed with "?" so a mismatch shows the raw name in the failure.
    static const std::map<std::string, std::string> pgWords = {
        {"uuid", "uuid"},       {"text", "text"},         {"int8", "bigint"}, {"bool", "boolean"},
        {"numeric", "decimal"}, {"timestamptz", "timestamptz"}, {"jsonb", "jsonb"}};
    auto rows = pg() ? db_.Query("SELECT column_name, udt_name FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = ?",
                                 table)
                     : db_.Query("SELECT name, type FROM pragma_table_info(?)", table);
    EXPECT_TRUE(rows);
    std::map<std::string, std::string> out;
    for (const auto& r : *rows) {
      std::string type = *r.Get<std::string>(1);
      if (pg()) {
        type = pgWords.contains(type) ? pgWords.at(type) : "?" + type;
      } else {
        // SQLite reports its own type names ("TEXT", "INTEGER") in capitals.
        for (char& ch : type) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      }
      out[*r.Get<std::string>(0)] = type;
    }
    return out;
  }

  std::set<std::string> indexes(const std::string& table) {
    auto rows = pg() ? db_.Query("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
                                 "tablename = ?",
                                 table)
                     : db_.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", table);
    EXPECT_TRUE(rows);
    std::set<std::string> out;
    for (const auto& r : *rows) out.insert(*r.Get<std::string>(0));
    return out;
  }

  // Foreign-key names of a table: PostgreSQL's catalogue; on SQLite the
  // names live only in the table's CREATE statement.
  std::set<std::string> foreignKeys(const std::string& table) {
    std::set<std::string> out;
    if (pg()) {
      auto rows = db_.Query("SELECT constraint_name FROM information_schema.table_constraints WHERE "
                            "constraint_schema = current_schema() AND table_name = ? AND constraint_type = "
                            "'FOREIGN KEY'",
                            table);
      EXPECT_TRUE(rows);
      for (const auto& r : *rows) out.insert(*r.Get<std::string>(0));
      return out;
    }
    auto row = db_.QueryOne("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table);
    EXPECT_TRUE(row);
    std::string sql = *row->Get<std::string>(0);
    std::regex re("CONSTRAINT \"(fk_[a-z_0-9]+)\" FOREIGN KEY");
    for (std::sregex_iterator it(sql.begin(), sql.end(), re), end; it != end; ++it) out.insert((*it)[1]);
    return out;
  }

  // Returns -1 when the query fails, so a following EXPECT_EQ on a count also fails instead of
  // passing on a stale value.
  std::int64_t count(const std::string& sql, const database::Value& arg) {
    auto row = db_.QueryOne(sql, database::Params(&arg, 1));
    EXPECT_TRUE(row) << row.error().Text();
    return row ? *row->Get<std::int64_t>(0) : -1;
  }

  // A user to own trips (PostgreSQL enforces the foreign key).
  std::string owner() {
    // The email is made unique with a fresh id because idx_users_email rejects duplicates, as the
    // baseline test shows.
    User u{.Email = NewID() + "@example.com"};
    auto r = Create(db_, u);
    EXPECT_TRUE(r) << r.error().Text();
    return u.ID;
  }
};

// Checks the baseline in both directions against the live declarations: the exact set of tables,
// the same column count per entity table, and each column's engine-specific type.
TEST_P(ModelTest, BaselineCreatesTheDeclaredSchema) {
  migrate();
  EXPECT_EQ(tables(), kBaselineTables);

  // Declared types per engine, for every column the live model declares.
  for (const TableDef& t : EntityTables()) {
    auto have = columnTypes(t.name);
    EXPECT_EQ(have.size(), t.columns.size()) << t.name;
    for (const auto& c : t.columns) {
      // The expected type comes from the same DeclaredType the schema generator uses, except for
      // the two assignee keys the baseline stores as text.
      std::string want(DeclaredType(assigneeKey(t.name, c.name) ? Kind::Text : c.kind, dialect()));
      EXPECT_EQ(have[c.name], want) << t.name << "." << c.name;
    }
  }
  // These columns are pinned by hand in each engine's own words; on SQLite the reported type is
  // the declared one lower-cased, so a boolean reads as numeric and a time as datetime.
  auto matches = columnTypes("event_matches");
  EXPECT_EQ(matches["relevance_score"], pg() ? "decimal" : "real");
  EXPECT_EQ(matches["notified"], pg() ? "boolean" : "numeric");
  EXPECT_EQ(columnTypes("ai_tasks")["input"], "jsonb");
  EXPECT_EQ(columnTypes("devices")["last_seen_at"], pg() ? "timestamptz" : "datetime");

  // Index names, per-column and named ones.
  auto users = indexes("users");
  for (const char* name : {"idx_users_email", "idx_users_identity_hash", "idx_users_api_token_hash",
                           "idx_users_deleted_at"}) {
    EXPECT_TRUE(users.contains(name)) << name;
  }
  EXPECT_TRUE(indexes("trip_members").contains("idx_trip_members_trip_user"));
  EXPECT_TRUE(indexes("group_members").contains("idx_group_members_group_user"));
  EXPECT_TRUE(indexes("places").contains("idx_places_lat_lng"));
  EXPECT_TRUE(indexes("devices").contains("idx_devices_public_key"));
  EXPECT_TRUE(indexes("event_matches").contains("idx_event_matches_event_id"));

  // The unique indexes hold.
  ASSERT_TRUE(db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", NewID(), "a@example.com"));
  auto dup = db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", NewID(), "a@example.com");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(database::kUniqueViolation));

  // Foreign keys by name. PostgreSQL cannot make the text keys of
  // trip_todo_assignees reference uuid ids, so those two exist on SQLite only.
  EXPECT_EQ(foreignKeys("trips"), (std::set<std::string>{"fk_trips_user"}));
  EXPECT_EQ(foreignKeys("trip_places"),
            (std::set<std::string>{"fk_trip_places_trip", "fk_trip_places_place", "fk_trip_places_slot"}));
  EXPECT_EQ(foreignKeys("groups"), (std::set<std::string>{"fk_groups_creator"}));
  EXPECT_EQ(foreignKeys("event_matches"),
            (std::set<std::string>{"fk_event_matches_event", "fk_event_matches_place"}));
  EXPECT_EQ(foreignKeys("devices"), (std::set<std::string>{"fk_devices_user"}));
  // Empty on PostgreSQL, where these two keys cannot exist.
  std::set<std::string> assigneeKeys;
  if (!pg()) assigneeKeys = {"fk_trip_todos_assignees", "fk_trip_todo_assignees_user"};
  EXPECT_EQ(foreignKeys("trip_todo_assignees"), assigneeKeys);
  EXPECT_TRUE(foreignKeys("albums").empty());
}

TEST_P(ModelTest, LiveEntitiesAgreeWithTheMigratedSchema) {
  migrate();
  // Only checks that each declared column, index and foreign key exists; extra objects in the
  // database are caught by the baseline test's counts instead.
  for (const TableDef& t : EntityTables()) {
    auto have = columnTypes(t.name);
    for (const auto& c : t.columns) EXPECT_TRUE(have.contains(c.name)) << t.name << "." << c.name;
    auto idx = indexes(t.name);
    for (const auto& i : t.AllIndexes()) EXPECT_TRUE(idx.contains(i.name)) << i.name;
    auto fks = foreignKeys(t.name);
    for (const auto& fk : t.foreignKeys) {
      if (pg() && t.name == "trip_todo_assignees") continue;
      EXPECT_TRUE(fks.contains(fk.name)) << fk.name;
    }
  }
  // And the live definitions read what the baseline wrote: every generic
  // select runs.
  EXPECT_TRUE(Find<User>(db_));
  EXPECT_TRUE(Find<TripTodoAssignee>(db_));
  EXPECT_TRUE(Find<PairingToken>(db_));
}

// Running the baseline a second time must add no table or index.
TEST_P(ModelTest, SyncIsIdempotentAndCompletesOlderTables) {
  migrate();
  auto before = tables();
  size_t indexCount = indexes("users").size();
  ASSERT_TRUE(migrate::files::Migrate1(db_));
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(indexes("users").size(), indexCount);

  // An older trips table: a few columns, a row, no foreign key.
  ASSERT_TRUE(db_.Exec(pg() ? "DROP TABLE trips CASCADE" : "DROP TABLE trips"));
  ASSERT_TRUE(db_.Exec(std::string("CREATE TABLE trips (id uuid PRIMARY KEY, user_id uuid, status text)")));
  std::string id = NewID();
  ASSERT_TRUE(db_.Exec("INSERT INTO trips (id, status) VALUES (?, 'old')", id));
  TableDef trips = Table<Trip>();
  // Sync takes a span of table definitions, here a single one.
  auto r = Sync(db_, {&trips, 1});
  ASSERT_TRUE(r) << r.error().Text();
  auto have = columnTypes("trips");
  for (const auto& c : trips.columns) EXPECT_TRUE(have.contains(c.name)) << c.name;
  EXPECT_TRUE(indexes("trips").contains("idx_trips_uid"));
  if (pg()) {
    EXPECT_TRUE(foreignKeys("trips").contains("fk_trips_user"));
  }
  // The row survived; the added NOT NULL column without a default is empty.
  auto row = db_.QueryOne("SELECT status, title FROM trips WHERE id = ?", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->Get<std::string>(0), "old");
  EXPECT_TRUE(row->IsNull(1));
  // ... and reads as the zero value.
  auto t = FindByID<Trip>(db_, id);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Title, "");
  EXPECT_TRUE(t->AISuggestions.empty());

  // A second Sync changes nothing.
  ASSERT_TRUE(Sync(db_, {&trips, 1}));
  EXPECT_EQ(columnTypes("trips").size(), trips.columns.size());
}

// DayCount counts calendar dates from start to end inclusive, each date read in its own time's
// offset. It is zero when either date is missing or the end comes first. For the UTC+14 case, the
// end 2024-01-03 00:30 at +14 is 2024-01-02 10:30 UTC, yet it still counts as the 3rd, giving 3
// days. For the year case, 31 Dec to 1 Jan gives 2.
TEST(DayCount, CalendarDaysInEachTimesOwnOffset) {
  struct Case {
    const char* name;
    std::optional<Time> start, end;
    std::int64_t want;
  };
  const Case cases[] = {
      {"no dates", std::nullopt, std::nullopt, 0},
      {"no end", at(2024, 1, 1, 0, 0), std::nullopt, 0},
      {"one day", at(2024, 1, 1, 8, 0), at(2024, 1, 1, 20, 0), 1},
      {"3rd to 5th", at(2024, 1, 3, 8, 0), at(2024, 1, 5, 1, 0), 3},
      {"end before start", at(2024, 1, 5, 0, 0), at(2024, 1, 3, 0, 0), 0},
      // 23:30 on the 1st at UTC-5 is the 2nd in UTC, yet counts from the 1st.
      {"UTC-5 late start", at(2024, 1, 1, 23, 30, 0, 0, -300), at(2024, 1, 3, 10, 0, 0, 0, -300), 3},
      {"UTC+14 early end", at(2024, 1, 1, 0, 0), at(2024, 1, 3, 0, 30, 0, 0, 14 * 60), 3},
      {"across a year", at(2023, 12, 31, 0, 0), at(2024, 1, 1, 0, 0), 2},
  };
  for (const auto& c : cases) {
    Trip t;
    t.StartDate = c.start;
    t.EndDate = c.end;
    EXPECT_EQ(t.DayCount(), c.want) << c.name;
  }
  Time late = at(2024, 1, 1, 23, 30, 0, 0, -300);
  // midnightUTC takes the local date (the 1st, not the UTC date, the 2nd) and returns its midnight
  // as a UTC time with offset zero.
  EXPECT_EQ(midnightUTC(late), at(2024, 1, 1, 0, 0));
  EXPECT_EQ(midnightUTC(late).offsetSeconds, 0);
}

// On PostgreSQL the offset is lost, so only the instant is compared there; the local offset and
// DayCount are checked on SQLite alone.
TEST_P(ModelTest, UtcMinusFiveTripOnSQLiteKeepsItsOffset) {
  migrate();
  Trip trip;
  trip.Title = "Night flight";
  trip.UserID = owner();
  trip.StartDate = at(2024, 1, 1, 23, 30, 0, 0, -300);
  trip.EndDate = at(2024, 1, 3, 10, 0, 0, 0, -300);
  ASSERT_TRUE(Create(db_, trip));
  auto back = FindByID<Trip>(db_, trip.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->StartDate->instant, trip.StartDate->instant);
  // SQLite keeps the offset; PostgreSQL's timestamptz answers in UTC.
  if (!pg()) {
    EXPECT_EQ(back->StartDate->offsetSeconds, -5 * 3600);
    EXPECT_EQ(back->DayCount(), 3);
  }
}

// Create fills a missing id, the created and updated times, a trip UID, and the origin server id
// taken from the local server identity when one exists.
TEST_P(ModelTest, CreateFillsIdsTimesAndTripIdentity) {
  migrate();
  // Without an identity the origin stays empty.
  std::string uid = owner();
  Trip first;
  first.Title = "First";
  first.UserID = uid;
  ASSERT_TRUE(Create(db_, first));
  EXPECT_EQ(first.OriginServerID, "");
  EXPECT_EQ(LocalServerID(db_), "");

  // a gets a generated 36-character ServerID from Create, while b's all-zero prefix sorts below
  // any generated id. This is why LocalServerID must pick b.
  ServerIdentity a{.PublicKey = "pa", .SecretKey = "sa"};
  ServerIdentity b{.ServerID = "00000000-0000-4000-8000-000000000001", .PublicKey = "pb", .SecretKey = "sb"};
  ASSERT_TRUE(Create(db_, a));
  ASSERT_TRUE(Create(db_, b));
  EXPECT_EQ(a.ServerID.size(), 36u);
  EXPECT_EQ(LocalServerID(db_), b.ServerID);  // the smallest id

  Trip trip;
  trip.Title = "Rome";
  trip.UserID = uid;
  Time before = Time::Now();
  // Create also accepts a transaction handle in place of the database.
  auto r = db_.Transaction([&](database::Tx& tx) { return Create(tx, trip); });
  ASSERT_TRUE(r) << r.error().Text();
  // Version nibble 4 and variant digit 8, 9, a or b: the form NewID produces.
  EXPECT_TRUE(std::regex_match(trip.ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(trip.UID.size(), 36u);
  EXPECT_NE(trip.UID, trip.ID);
  EXPECT_EQ(trip.OriginServerID, b.ServerID);
  EXPECT_GE(trip.CreatedAt.instant, before.instant);
  // Filled-in times are in UTC, and UpdatedAt starts equal to CreatedAt.
  EXPECT_EQ(trip.CreatedAt.offsetSeconds, 0);
  EXPECT_EQ(trip.UpdatedAt, trip.CreatedAt);

  // Given values are kept.
  Trip imported;
  imported.ID = NewID();
  imported.UserID = uid;
  imported.UID = "uid-from-elsewhere";
  imported.OriginServerID = "other-server";
  imported.CreatedAt = at(2020, 2, 2, 2, 2);
  ASSERT_TRUE(Create(db_, imported));
  auto back = FindByID<Trip>(db_, imported.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->UID, "uid-from-elsewhere");
  EXPECT_EQ(back->OriginServerID, "other-server");
  EXPECT_EQ(back->CreatedAt.instant, imported.CreatedAt.instant);

  // A duplicate key is recognisable.
  Trip again = imported;
  auto dup = Create(db_, again);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(database::kUniqueViolation));
}

// A place survives a round trip through the database: non-ASCII text and markup, doubles, nested
// JSON metadata, and an unset optional that comes back as nullopt.
TEST_P(ModelTest, RowMappingRoundTrips) {
  migrate();
  Place p;
  p.Name = "Café <Zé>";
  p.Lat = 38.7139;
  p.Lng = -9.1394;
  p.Metadata = boost::json::object{{"source", "map"}, {"n", 3}, {"nested", boost::json::object{{"a", true}}}};
  p.Rating = 4.5;
  p.GooglePlaceID = "gp-1";
  ASSERT_TRUE(Create(db_, p));
  auto back = FindByID<Place>(db_, p.ID);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Name, p.Name);
  EXPECT_DOUBLE_EQ(back->Lat, p.Lat);
  EXPECT_DOUBLE_EQ(back->Lng, p.Lng);
  EXPECT_EQ(back->Metadata, p.Metadata);
  EXPECT_EQ(back->Rating, 4.5);
  EXPECT_EQ(back->GooglePlaceID, "gp-1");
  EXPECT_EQ(back->PhotoURL, std::nullopt);
  // Status was never set, yet reads as "active" from the defaults.
  EXPECT_EQ(back->Status, "active");
  EXPECT_EQ(back->CreatedAt.instant, p.CreatedAt.instant);

  // Composite keys, optional times, hidden columns still stored.
  TripTodoAssignee a{.TodoID = NewID(), .UserID = NewID(), .DoneAt = std::nullopt,
                     .LastNotifiedAt = at(2024, 6, 1, 12, 0, 0, 250000, 120)};
  ASSERT_TRUE(Create(db_, a));
  auto as = Find<TripTodoAssignee>(db_, "todo_id = ?", {a.TodoID});
  ASSERT_TRUE(as);
  ASSERT_EQ(as->size(), 1u);
  EXPECT_EQ((*as)[0].LastNotifiedAt->instant, a.LastNotifiedAt->instant);
  a.DoneAt = at(2024, 6, 2, 8, 0);
  // Save finds the row by both key columns and writes the new DoneAt.
  ASSERT_TRUE(Save(db_, a));
  as = Find<TripTodoAssignee>(db_, "todo_id = ? AND user_id = ?", {a.TodoID, a.UserID});
  ASSERT_TRUE(as);
  EXPECT_EQ((*as)[0].DoneAt->instant, a.DoneAt->instant);

  // Hand-written SQL scans through the same declaration; partial selects
  // leave the rest at their defaults.
  auto rows = db_.Query("SELECT id, name FROM places WHERE id = ?", p.ID);
  ASSERT_TRUE(rows);
  // ScanAll maps result columns by name, so fields not selected keep their struct defaults, such
  // as Status "active".
  auto partial = ScanAll<Place>(*rows);
  ASSERT_TRUE(partial);
  EXPECT_EQ((*partial)[0].Name, p.Name);
  EXPECT_EQ((*partial)[0].Status, "active");
  // Select with an alias prefixes each quoted column and lists them in declaration order, starting
  // with id then group_id.
  EXPECT_EQ(Select<Place>("p").rfind("SELECT p.\"id\", p.\"group_id\"", 0), 0u);

  // Save on a missing row is recognisable.
  Place ghost;
  ghost.ID = NewID();
  // Save on a row that does not exist, and FindByID with an unknown id, both fail with kNoRows
  // rather than succeeding silently.
  auto saved = Save(db_, ghost);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(database::kNoRows));
  auto missing = FindByID<Place>(db_, NewID());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(database::kNoRows));
}

// A row written by raw SQL without is_active, role or preferences reads back with the column
// defaults. ToJSON shows the empty preferences as {}.
TEST_P(ModelTest, UserDefaultsAndJSONColumns) {
  migrate();
  // Inserted without is_active or preferences: the column defaults apply.
  std::string id = NewID();
  ASSERT_TRUE(db_.Exec("INSERT INTO users (id, email) VALUES (?, ?)", id, "b@example.com"));
  auto u = FindByID<User>(db_, id);
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_TRUE(u->IsActive);
  EXPECT_FALSE(u->IsGuest);
  EXPECT_EQ(u->Role, "member");
  EXPECT_TRUE(u->Preferences.empty());
  EXPECT_EQ(boost::json::serialize(ToJSON(*u).at("preferences")), "{}");

  // NULL reads as {}, an empty map is stored as "{}".
  ASSERT_TRUE(db_.Exec("UPDATE users SET preferences = NULL WHERE id = ?", id));
  u = FindByID<User>(db_, id);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->Preferences.empty());
  ASSERT_TRUE(Save(db_, *u));
  auto stored = db_.QueryOne("SELECT preferences FROM users WHERE id = ?", id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->Get<boost::json::value>(0), boost::json::value(boost::json::object{}));

  // Stored values that are not a JSON object fail the read.
  struct Bad {
    const char* sql;
    const char* message;
  };
  // A stored array fails on both engines. The invalid text and the bare integer are tried only on
  // SQLite, because PostgreSQL's jsonb column rejects them at the UPDATE itself.
  std::vector<Bad> bad = {{"UPDATE users SET preferences = '[1, 2]' WHERE id = ?", "not an object"}};
  if (!pg()) {
    bad.push_back({"UPDATE users SET preferences = 'not json' WHERE id = ?", "preferences"});
    bad.push_back({"UPDATE users SET preferences = 42 WHERE id = ?", "unsupported type for JSON scan"});
  }
  for (const auto& b : bad) {
    ASSERT_TRUE(db_.Exec(b.sql, id)) << b.sql;
    auto r = FindByID<User>(db_, id);
    ASSERT_FALSE(r) << b.sql;
    EXPECT_NE(r.error().Text().find(b.message), std::string::npos) << r.error().Text();
  }
}

// User deletes are soft: Delete sets deleted_at and reports one row. FindByID, Find and Count then
// skip the row while the raw SQL count still finds it. UpdateColumns and a second Delete on it
// report zero rows.
TEST_P(ModelTest, SoftDeleteAndUpdateColumns) {
  migrate();
  User keep{.Email = "keep@example.com"};
  User gone{.Email = "gone@example.com"};
  ASSERT_TRUE(Create(db_, keep));
  ASSERT_TRUE(Create(db_, gone));
  auto n = Delete(db_, gone);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_TRUE(gone.DeletedAt.has_value());

  EXPECT_TRUE(FindByID<User>(db_, gone.ID).error().Is(database::kNoRows));
  auto all = Find<User>(db_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ID, keep.ID);
  EXPECT_EQ(*Count<User>(db_), 1);
  EXPECT_EQ(*Count<User>(db_, "email = ?", {gone.Email}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM users WHERE deleted_at IS NOT NULL AND id = ?", gone.ID), 1);
  EXPECT_EQ(*UpdateColumns(db_, gone, {{"name", "zombie"}}), 0);
  EXPECT_EQ(*Delete(db_, gone), 0);

  // UpdateColumns writes the columns and updated_at, and mirrors them.
  Time oldUpdated = keep.UpdatedAt;
  // UpdateColumns writes the given columns plus updated_at in one statement and copies the new
  // values back into the struct.
  auto changed = UpdateColumns(db_, keep, {{"name", "Keeper"}, {"is_guest", true}});
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(keep.Name, "Keeper");
  EXPECT_TRUE(keep.IsGuest);
  EXPECT_GE(keep.UpdatedAt.instant, oldUpdated.instant);
  auto back = FindByID<User>(db_, keep.ID);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, "Keeper");
  EXPECT_TRUE(back->IsGuest);
  EXPECT_EQ(back->UpdatedAt.instant, keep.UpdatedAt.instant);

  // Unknown columns and wrong types change nothing.
  for (const Assignments& bad : {Assignments{{"name", "x"}, {"no_such", 1}}, Assignments{{"name", 1}}}) {
    EXPECT_FALSE(UpdateColumns(db_, keep, bad));
    EXPECT_EQ(keep.Name, "Keeper");
    EXPECT_EQ(FindByID<User>(db_, keep.ID)->Name, "Keeper");
  }

  // Entities without soft delete are really deleted.
  Group g{.Name = "G", .CreatedBy = keep.ID};
  ASSERT_TRUE(Create(db_, g));
  EXPECT_EQ(*Delete(db_, g), 1);
  EXPECT_EQ(count("SELECT count(*) FROM groups WHERE id = ?", g.ID), 0);
}

// ToJSON leaves out hidden columns and omits empty fields marked for it. Optionals not so marked
// come out as null. Extra keys such as assignees, slot and distance_meters sit beside the columns.
TEST(ModelJSON, HiddenOmitEmptyAndNull) {
  User u{.ID = "u1", .Name = "Ana", .Email = "ana@example.com", .IdentityHash = "ih", .PasswordHash = "$2b$...",
         .APITokenHash = "abc", .CreatedAt = at(2024, 3, 1, 10, 0, 0, 500000), .UpdatedAt = at(2024, 3, 1, 10, 0),
         .DeletedAt = at(2024, 3, 2, 0, 0)};
  auto j = ToJSON(u);
  for (const char* hidden : {"password_hash", "api_token_hash", "identity_hash", "deleted_at"}) {
    EXPECT_FALSE(j.contains(hidden)) << hidden;
  }
  // Keys follow declaration order. Times print in UTC as Z, with fractional seconds only when
  // nonzero (.5 here, none for the whole second).
  EXPECT_EQ(boost::json::serialize(j),
            R"({"id":"u1","name":"Ana","email":"ana@example.com","role":"member","is_guest":false,)"
            R"("allow_paid_api":false,"is_active":true,"preferences":{},)"
            R"("created_at":"2024-03-01T10:00:00.5Z","updated_at":"2024-03-01T10:00:00Z"})");

  // Trip: optional without omitempty as null; omitempty fields left out.
  Trip t{.ID = "t1", .UserID = "u1", .Title = "Rome", .CreatedAt = at(2024, 1, 1, 0, 0),
         .UpdatedAt = at(2024, 1, 1, 0, 0)};
  EXPECT_EQ(boost::json::serialize(ToJSON(t)),
            R"({"id":"t1","user_id":"u1","title":"Rome","destination":"","start_date":null,"end_date":null,)"
            R"("status":"planning","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})");
  t.StartDate = at(2024, 1, 1, 23, 30, 0, 0, -300);
  t.CoverPhotoURL = "/c.jpg";
  t.AISuggestions = boost::json::object{{"k", 1}};
  t.GroupID = "g1";
  t.UID = "uid1";
  t.OriginServerID = "s1";
  auto full = ToJSON(t);
  // The offset survives into JSON as -05:00 instead of being converted to UTC.
  EXPECT_EQ(full.at("start_date"), "2024-01-01T23:30:00-05:00");
  for (const char* key : {"cover_photo_url", "ai_suggestions", "group_id", "uid", "origin_server_id"}) {
    EXPECT_TRUE(full.contains(key)) << key;
  }
  EXPECT_FALSE(full.contains("deleted_at"));

  // Extras: assignees always a list, slot only when loaded, distance.
  TripTodo todo{.ID = "d1"};
  // assignees is an empty array even when none are loaded, never absent or null.
  EXPECT_EQ(ToJSON(todo).at("assignees"), boost::json::array{});
  todo.Assignees.push_back({.TodoID = "d1", .UserID = "u1", .LastNotifiedAt = at(2024, 1, 1, 0, 0)});
  auto assignee = ToJSON(todo).at("assignees").as_array().at(0).as_object();
  EXPECT_FALSE(assignee.contains("last_notified_at"));
  EXPECT_FALSE(assignee.contains("done_at"));
  EXPECT_FALSE(ToJSON(todo).contains("due_at"));

  TripPlace tp{.ID = "p1"};
  EXPECT_FALSE(ToJSON(tp).contains("slot"));
  EXPECT_EQ(ToJSON(tp).at("slot_id"), nullptr);
  tp.Slot = TripSlot{.ID = "s1", .SlotType = "morning"};
  EXPECT_EQ(ToJSON(tp).at("slot").at("slot_type"), "morning");

  PlaceWithDistance pd;
  pd.ID = "pl";
  pd.DistanceMeters = 12.5;
  auto pj = ToJSON(pd);
  EXPECT_EQ(pj.at("distance_meters"), 12.5);
  EXPECT_EQ(pj.at("id"), "pl");
  EXPECT_FALSE(pj.contains("rating"));

  // Hidden keys of the credential rows.
  DeviceToken dt{.ID = "d", .TokenHash = "secret"};
  EXPECT_FALSE(ToJSON(dt).contains("token_hash"));
  PushSubscription ps{.P256dh = "k", .Auth = "a"};
  EXPECT_FALSE(ToJSON(ps).contains("p256dh"));
  EXPECT_FALSE(ToJSON(ps).contains("auth"));
  ServerIdentity si{.ServerID = "s", .PublicKey = "p", .SecretKey = "k"};
  // Only two keys remain: SecretKey is among the hidden ones.
  EXPECT_EQ(ToJSON(si).size(), 2u);
  PairingToken pt{.TokenHash = "h", .DeviceName = "phone", .InviteeName = "Bo", .MultiUse = true};
  auto ptj = ToJSON(pt);
  for (const char* hidden : {"token_hash", "device_name", "invitee_name", "multi_use", "consumed_idempotency_key",
                             "consumed_device_token_id", "trip_role", "user_id"}) {
    EXPECT_FALSE(ptj.contains(hidden)) << hidden;
  }
  // Photo coordinates are omitted at zero; its optional ids are null.
  Photo ph{.ID = "ph"};
  auto phj = ToJSON(ph);
  EXPECT_FALSE(phj.contains("lat"));
  EXPECT_EQ(phj.at("trip_id"), nullptr);
  EXPECT_EQ(phj.at("taken_at"), nullptr);
}

// The direct text writer must give exactly what serialising the object gives:
// answers switch between the two without a byte changing.
TEST(ModelJSON, DirectTextMatchesTheObject) {
  // Compares the direct text writer with serialising the built object, byte for byte.
  auto same = [](const auto& e) {
    std::string text;
    AppendFieldsJSON(text, e);
    EXPECT_EQ(text, core::WriteJSON(FieldsToJSON(e)));
  };
  Trip bare{.ID = "t1"};
  same(bare);
  // Exercises escaping: markup, quote, backslash, newline, a control byte, a lone 0xff byte, and
  // U+2028. It also uses a time just before 1970 with 10 microseconds, and one in the year 9999.
  Trip full{.ID = "t2", .UserID = "u1", .Title = "Caf\u00e9 <b>&\"\\\n\x01\xff", .Destination = "\u2028",
            .StartDate = at(2024, 1, 1, 23, 30, 0, 0, -300), .CoverPhotoURL = "/c.jpg",
            .AISuggestions = boost::json::object{{"k", 1.5}, {"n", nullptr}, {"a", boost::json::array{1, "x"}}},
            .GroupID = "g1", .CreatedAt = at(1969, 12, 31, 23, 59, 59, 10), .UpdatedAt = at(9999, 12, 31, 0, 0)};
  same(full);
  Place p;
  p.ID = "p";
  p.Lat = -33.8688197;
  p.Lng = 1e-7;
  p.Rating = 4.0;
  same(p);
  PlaceWithDistance near;
  static_cast<Place&>(near) = p;
  // Zero, a double needing all 17 significant digits, and the smallest subnormal must format
  // identically in both writers.
  for (double d : {0.0, 1644.8270223844477, 5e-324}) {
    near.DistanceMeters = d;
    std::string text;
    AppendJSON(text, near);
    EXPECT_EQ(text, core::WriteJSON(ToJSON(near)));
  }
  same(User{.ID = "u", .PasswordHash = "hidden", .CreatedAt = at(2024, 3, 1, 10, 0, 0, 500000)});
  same(Photo{.ID = "ph"});

  std::string list;
  AppendFieldsJSONArray(list, std::vector<Trip>{bare, full});
  EXPECT_EQ(list, core::WriteJSON(boost::json::array{FieldsToJSON(bare), FieldsToJSON(full)}));
}

TEST(Categories, NormalizeAndTransport) {
  struct Case {
    const char* in;
    const char* want;
  };
  // NormalizeCategory trims ASCII and Unicode spaces such as the no-break and ideographic ones. It
  // is case-sensitive ("Cafe" fails) and returns "" for anything not in the list.
  for (const Case& c : {Case{" park ", "park"}, Case{"beach", ""}, Case{"Cafe", ""}, Case{"cafe", "cafe"},
                        Case{"\tcar_rental\n", "car_rental"}, Case{"\u00a0bar\u3000", "bar"}, Case{"", ""}, Case{"   ", ""}}) {
    EXPECT_EQ(NormalizeCategory(c.in), c.want) << c.in;
  }
  EXPECT_EQ(validPlaceCategories.size(), 15u);
  EXPECT_EQ(validPlaceCategories.front(), "restaurant");
  EXPECT_EQ(validPlaceCategories.back(), "car_rental");
  for (auto c : accessPlaceCategories) {
    EXPECT_TRUE(IsTransportCategory(c)) << c;
    EXPECT_EQ(NormalizeCategory(c), c);
  }
  // IsTransportCategory does no trimming, so a leading space fails.
  EXPECT_FALSE(IsTransportCategory(" parking"));
  EXPECT_FALSE(IsTransportCategory("hotel"));
}

TEST(NewID, CanonicalRandomV4) {
  std::set<std::string> seen;
  std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    auto id = NewID();
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    seen.insert(id);
  }
  // 200 ids all distinct: a generator that repeats or returns a constant fails here.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Schema, StatementTexts) {
  const TableDef& t = Table<TripContainer>();
  EXPECT_EQ(CreateTableSql(t, Dialect::SQLite),
            R"(CREATE TABLE "trip_containers" ("id" uuid,"trip_id" uuid NOT NULL,"kind" text NOT NULL,)"
            R"("day_number" integer,"slot_type" text,"start_time" text,"end_time" text,)"
            R"("order" integer NOT NULL DEFAULT 0,"created_at" datetime,PRIMARY KEY ("id"),)"
            R"(CONSTRAINT "fk_trip_containers_trip" FOREIGN KEY ("trip_id") REFERENCES "trips"("id")))");
  // NOT NULL is dropped when adding a column without a default, so existing rows do not block the
  // ALTER. With DEFAULT 0 it is kept. The same integer kind prints as integer on SQLite and bigint
  // on PostgreSQL.
  EXPECT_EQ(AddColumnSql(t, *t.Column("kind"), Dialect::Postgres),
            R"(ALTER TABLE "trip_containers" ADD COLUMN "kind" text)");
  EXPECT_EQ(AddColumnSql(t, *t.Column("order"), Dialect::Postgres),
            R"(ALTER TABLE "trip_containers" ADD COLUMN "order" bigint NOT NULL DEFAULT 0)");
}

// Runs every ModelTest case once per engine, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, ModelTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace model
