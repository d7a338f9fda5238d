// Text search with its indexes against the plain query it replaces, on
// SQLite and PostgreSQL: the same places, in the same order, with the same
// total, for hostile and foreign text; the indexes made again at start when
// they went missing, and kept in step by every write.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "areas/places/store.h"
#include "areas/places/text_index.h"
#include "logging/logger.h"
#include "model/model.h"
#include "service/places.h"
#include "support/api_test.h"

namespace areas::places {
namespace {

using testsupport::Caller;

// The search as it ran before any index: every place of the caller's groups
// read and tested with LOWER(…) LIKE.
core::Result<std::vector<std::string>> reference(const database::Handle& db, const std::string& userID,
                                                 std::string_view q) {
  // The pattern is the trimmed query, LIKE-escaped and wrapped in "%": " Shop 50%" gives "%shop
  // 50\%%". Only bytes A to Z are lowered here, so "CAFÉ" keeps its É, and any match then rests on
  // the engine's LOWER of the column.
  std::string pattern = "%";
  for (char ch : EscapeLike(core::TrimSpace(q))) pattern += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
  pattern += '%';
  // A blank or all-space query adds no text condition and binds no patterns, so it lists every
  // active place of the caller's groups.
  bool any = !core::TrimSpace(q).empty();
  model::Args args{userID};
  if (any) args.insert(args.end(), {pattern, pattern, pattern, pattern});
  auto rows = db.Query(
      std::string("SELECT id FROM places WHERE deleted_at IS NULL AND (status = 'active' OR status IS NULL)"
                  " AND group_id IN (SELECT group_id FROM group_members WHERE user_id = ?)") +
          (any ? " AND (LOWER(name) LIKE ? ESCAPE '\\' OR LOWER(COALESCE(address, '')) LIKE ? ESCAPE '\\'"
                 " OR LOWER(COALESCE(city, '')) LIKE ? ESCAPE '\\' OR LOWER(COALESCE(notes, '')) LIKE ? ESCAPE '\\')"
               : "") +
          " ORDER BY created_at DESC",
      args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.Get<std::string>(0).value_or(""));
  return out;
}

// Every test starts with alice in one group and another member's group named "Others", so text
// added to both groups shows whether the scope keeps the second copy out.
class PlaceTextSearch : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("member");
    group = MakeGroup(alice);
    otherGroup = MakeGroup(MakeUser("member"), {}, "Others");
  }

  struct Text {
    std::string name, address, city, notes;
  };
  // A failed create is recorded without stopping the test, and the id returned is whatever
  // CreatePlace left in p.ID.
  std::string add(const std::string& groupID, const Text& t, std::string status = "active") {
    model::Place p;
    p.GroupID = groupID;
    p.Name = t.name;
    p.Address = t.address;
    p.City = t.city;
    p.Notes = t.notes;
    p.Status = std::move(status);
    // Each call is one second after the last, so newest-first ordering has no ties that the two
    // sides could break differently.
    p.CreatedAt = core::Time::FromUnixMicros(1'700'000'000'000'000 + ++made * 1'000'000LL);
    auto r = service::CreatePlace(db_, p);
    EXPECT_TRUE(r) << r.error().Text();
    return p.ID;
  }

  // The whole list and a page of two give the reference's places in its
  // order, and its count.
  void expectSame(const TextIndex& index, const std::string& q) {
    SCOPED_TRACE(::testing::Message() << "q=" << ::testing::PrintToString(q));
    auto want = reference(db_, alice.id, q);
    // Page 1 with limit -1 is the whole list; page 2 with limit 2 must hold the reference's third
    // and fourth ids.
    for (auto [page, limit] : {std::pair<std::int64_t, std::int64_t>{1, -1}, {2, 2}}) {
      auto got = List(db_, index, alice.id, ListFilter{.q = q}, page, limit);
      // Both sides must succeed or both fail; the message, built only on failure, shows the error
      // of the side that failed.
      ASSERT_EQ(bool(got), bool(want)) << (want ? got.error().Text() : want.error().Text());
      if (!want) return;
      std::vector<std::string> ids;
      for (const auto& p : got->items) ids.push_back(p.ID);
      // With 5 reference ids, page 2 gives from 2 and to 4; with 1 id, from is clamped to 1 and
      // the expected page is empty. Page 1 gives from 0 either way.
      size_t from = std::min<size_t>(size_t((page - 1) * 2), want->size());
      size_t to = limit < 0 ? want->size() : std::min<size_t>(from + size_t(limit), want->size());
      EXPECT_EQ(ids, std::vector<std::string>(want->begin() + std::ptrdiff_t(from), want->begin() + std::ptrdiff_t(to)))
          << "limit " << limit;
      EXPECT_EQ(got->total, std::int64_t(want->size())) << "limit " << limit;
    }
  }

  // On PostgreSQL only indexes in the current schema count; on SQLite any table, trigger or index
  // of that name does. A failed query reads as absent.
  bool hasSchemaObject(const std::string& name) {
    auto row = pg() ? db_.QueryOne("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = ?", name)
                    : db_.QueryOne("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", name);
    return row && row->Get<std::int64_t>(0).value_or(0) == 1;
  }

  Caller alice;
  std::string group, otherGroup;
  int made = 0;
};

TEST_P(PlaceTextSearch, IndexedAnswersAreThePlainQuerysAnswers) {
  // Pairs such as "50%_off" against "50x off" and "Ab_cd" against "Abxcd" tell a literally matched
  // wildcard from a live one: an unescaped "b_c" would match both towns.
  const Text texts[] = {
      {"Shop 50%_off", "Via del Corso 1", "Rome", ""},
      {"Shop 50x off", "", "Rome", "wildcards would take this"},
      {"Quiet", "Via 50%_OFF", "", "back\\slash and \\%"},
      {"O'Brien's \"Pub\"", "", "Dublin", "it's \"quoted\""},
      {"Town", "", "Ab_cd", ""},
      {"Town2", "", "Abxcd", ""},
      {"東京タワー", "東京都港区芝公園", "東京", "展望台"},
      {"大阪城", "", "大阪", "東京から遠い"},
      {"CAFÉ MÜLLER", "Straße 5", "München", ""},
      {"café müller", "", "Wien", "Ärzte"},
      {"İstanbul Kebap", "", "ISTANBUL", ""},
      {"Pizza 🍕 place", "", "", "🍕🍕🍕"},
      {"aaa", "aa", "a", ""},
  };
  for (const auto& t : texts) {
    add(group, t);
    add(otherGroup, t);  // the same text elsewhere stays out of reach
  }
  // Both are named "Shop", so the "shop" queries show that status and deleted_at keep them out.
  add(group, {"Shop archived", "", "", ""}, "archived");
  auto deleted = add(group, {"Shop deleted", "", "", ""});
  // This UPDATE sets none of the indexed columns, so on SQLite the text table keeps this place's
  // text and only the WHERE clause can hide it.
  ASSERT_TRUE(db_.Exec("UPDATE places SET deleted_at = created_at WHERE id = ?", deleted));

  TextIndex index = EnsureIndexes(db_);
  // True only on SQLite: on PostgreSQL EnsureIndexes returns an empty TextIndex even when the GIN
  // index is made.
  EXPECT_EQ(index.trigramTable, !pg());
  // Queries under three characters, with a NUL, or with bytes that are not UTF-8 get no trigram
  // phrase and take the unindexed path; the case variants are held only to the reference's answer.
  const std::string queries[] = {
      "", "   ", "%", "_", "\\", "'", "\"", "%%", "50%", "%_", "50%_off", "0%_", "b_c", "\\%", "\\\\",
      "a", "aa", "aaa", "aaaa", "ab", "abc", "shop", "SHOP", "  shop 5 ", "shop 50%", "it's", "\"pub\"",
      "'s \"P", "東", "東京", "東京タ", "京タワ", "から遠い", "café", "CAFÉ", "Café", "müller", "MÜLLER",
      "straße", "strasse", "ärzte", "ÄRZTE", "istanbul", "İstanbul", "i̇stanbul", "🍕", "🍕🍕", "a 🍕 p",
      "zzz", "via", "rome", "\xff\xfe\xfd", "ab\xff", std::string("ab\0cd", 5), "\xe6\x9d", "a\"b\"c",
  };
  for (const auto& q : queries) expectSame(index, q);
  // Without the index the answers are the same.
  for (const auto& q : {"shop", "東京タ", "50%_off"}) expectSame(TextIndex{}, q);
}

TEST_P(PlaceTextSearch, MissingIndexesAreMadeAgainAtStart) {
  std::string trevi = add(group, {"Trevi Fountain", "", "Rome", ""});
  TextIndex index = EnsureIndexes(db_);
  auto finds = [&](const std::string& q) {
    auto r = List(db_, index, alice.id, ListFilter{.q = q}, 1, -1);
    return r && r->total == 1 && r->items.size() == 1 && r->items[0].ID == trevi;
  };
  ASSERT_TRUE(finds("fountain"));

  if (pg()) {
    ASSERT_TRUE(db_.Exec("DROP INDEX wk_places_text"));
    ASSERT_TRUE(db_.Exec("DROP INDEX wk_places_group_position"));
    EnsureIndexes(db_);
    EXPECT_TRUE(hasSchemaObject("wk_places_text"));
    EXPECT_TRUE(hasSchemaObject("wk_places_group_position"));
    EXPECT_TRUE(finds("fountain"));
    return;
  }
  // Dropped table, dropped trigger with a write it missed, an entry lost
  // behind the triggers' back: each is found and the table filled again.
  ASSERT_TRUE(db_.Exec("DROP TABLE wk_places_text"));
  EnsureIndexes(db_);
  EXPECT_TRUE(hasSchemaObject("wk_places_text"));
  EXPECT_TRUE(finds("fountain"));

  // With the update trigger gone, the rename reaches places but not the text table, which still
  // holds "Trevi Fountain".
  ASSERT_TRUE(db_.Exec("DROP TRIGGER wk_places_text_update"));
  ASSERT_TRUE(db_.Exec("UPDATE places SET name = 'Trevi Brunnen' WHERE id = ?", trevi));
  // The stale index has no "brunnen" trigrams, so the row is never handed to the LIKE.
  EXPECT_FALSE(finds("brunnen"));
  EnsureIndexes(db_);
  EXPECT_TRUE(hasSchemaObject("wk_places_text_update"));
  EXPECT_TRUE(finds("brunnen"));
  EXPECT_FALSE(finds("fountain"));

  // Takes Trevi's entry out of the text table with every trigger in place, so only the integrity
  // check in EnsureIndexes can notice the loss.
  ASSERT_TRUE(db_.Exec(
      "INSERT INTO wk_places_text (wk_places_text, rowid, name, address, city, notes)"
      " SELECT 'delete', rowid, name, address, city, notes FROM places WHERE id = ?",
      trevi));
  EXPECT_FALSE(finds("brunnen"));
  EnsureIndexes(db_);
  EXPECT_TRUE(finds("brunnen"));
}

// A database user who may not index places (not its owner) gets one
// warning at start and the same answers without the index.
TEST_P(PlaceTextSearch, WithoutTheRightToIndexSearchStillAnswers) {
  if (!pg()) GTEST_SKIP() << "PostgreSQL's rights";
  add(group, {"Trevi Fountain", "", "Rome", ""});
  add(group, {"Fontana di Trevi", "", "Roma", "the same"});
  ASSERT_TRUE(db_.Exec("DROP INDEX wk_places_text"));
  std::string role = schema_ + "_reader";
  // The role may use the schema and read and write every table in it, but owns none of them.
  for (const std::string& sql : {"CREATE ROLE " + role + " LOGIN", "GRANT USAGE ON SCHEMA " + schema_ + " TO " + role,
                                 "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + schema_ + " TO " + role}) {
    ASSERT_TRUE(admin_.Exec(sql)) << sql;
  }
  std::string dsn = dsn_;
  // Replaces everything between "://" and "@", user and any password, with the role's name.
  dsn.replace(dsn.find("://") + 3, dsn.find('@') - dsn.find("://") - 3, role);
  {
    auto reader = database::Open(database::Dialect::Postgres, dsn, {.maxConnections = 1});
    ASSERT_TRUE(reader) << reader.error().Text();
    logging::ScopedCapture log;
    TextIndex index = EnsureIndexes(*reader);
    EXPECT_FALSE(hasSchemaObject("wk_places_text"));
    size_t warned = 0;
    for (const auto& line : log.Lines()) warned += line.find("pg_trgm") != std::string::npos;
    EXPECT_EQ(warned, 1u);
    for (const auto& q : {"trevi", "fontana", "the same", "zzz"}) {
      // The reference runs on the owner's connection and List on the reader's, both over the whole
      // list in order.
      auto want = reference(db_, alice.id, q);
      auto got = List(*reader, index, alice.id, ListFilter{.q = q}, 1, -1);
      ASSERT_TRUE(want && got);
      std::vector<std::string> ids;
      for (const auto& p : got->items) ids.push_back(p.ID);
      EXPECT_EQ(ids, *want) << q;
    }
  }
  // DROP OWNED BY also revokes the role's grants, without which DROP ROLE would fail.
  EXPECT_TRUE(admin_.Exec("DROP OWNED BY " + role));
  EXPECT_TRUE(admin_.Exec("DROP ROLE " + role));
}

TEST_P(PlaceTextSearch, WritesKeepTheIndexInStep) {
  TextIndex index = EnsureIndexes(db_);
  std::string a = add(group, {"Gelateria", "Via Roma 1", "Rome", "pistachio"});
  std::string b = add(group, {"Trattoria", "", "Rome", ""});
  std::string c = add(group, {"Osteria", "", "", "closed mondays"});
  const std::string queries[] = {"gelateria", "gelato", "via roma", "via napoli", "pistachio", "hazelnut",
                                 "trattoria", "osteria", "mondays", "rome", "ria"};
  auto same = [&](std::string_view step) {
    SCOPED_TRACE(step);
    for (const auto& q : queries) expectSame(index, q);
  };
  same("created");
  auto t = core::Time::Now();
  // Each update changes one indexed column, so on SQLite each goes through the update trigger's
  // delete and add.
  for (const auto& [id, column, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {a, "name", "Gelato Bar"}, {a, "address", "Via Napoli 2"}, {a, "notes", "hazelnut"}, {b, "city", "Milan"}}) {
    auto n = service::UpdatePlace(db_, id, {{column, database::Value(value)}}, t);
    ASSERT_TRUE(n && *n == 1);
  }
  same("updated");
  // The archived b must drop out of every answer that held it.
  ASSERT_TRUE(service::SetPlaceStatus(db_, b, "archived", t));
  same("archived");
  ASSERT_TRUE(db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto n = service::SoftDeletePlace(tx, c, t);
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  }));
  same("deleted");
  // The hard delete fires the delete trigger on SQLite, taking c out of the text table.
  ASSERT_TRUE(db_.Exec("DELETE FROM places WHERE id = ?", c));
  same("removed");
  if (!pg()) {
    // The same check EnsureIndexes runs at start; it fails when the table's entries differ from
    // what places would give.
    EXPECT_TRUE(db_.Exec("INSERT INTO wk_places_text (wk_places_text, rank) VALUES ('integrity-check', 1)"));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PlaceTextSearch, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::places
