/*
 * Table-driven gtest cases for the SQL text helpers. Each case feeds a statement to one helper and
 * compares the exact output: placeholder numbering across every PostgreSQL quoting form, SQLite's
 * own quoting rules, list-parameter expansion with its errors, multi-statement detection in both
 * dialects, first-keyword extraction and the INSERT builder with its conflict clauses.
 */
#include "database/sql.h"

#include <gtest/gtest.h>

namespace database {
namespace {

TEST(Sql, NumbersPlaceholdersOutsideQuotedText) {
  struct Case {
    const char* in;
    const char* out;
    size_t count;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = $1 AND b = $2", 2},
      {"INSERT INTO t VALUES (?,?,?)", "INSERT INTO t VALUES ($1,$2,$3)", 3},
      {"SELECT '?' , ?", "SELECT '?' , $1", 1},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {"SELECT \"col?\" FROM t WHERE x = ?", "SELECT \"col?\" FROM t WHERE x = $1", 1},
      {"SELECT \"a\"\"?\" , ?", "SELECT \"a\"\"?\" , $1", 1},
      {"SELECT ? -- what? \n, ?", "SELECT $1 -- what? \n, $2", 2},
      {"SELECT ? -- trailing ?", "SELECT $1 -- trailing ?", 1},
      {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
      {"SELECT /* outer /* inner ? */ still ? */ ?", "SELECT /* outer /* inner ? */ still ? */ $1", 1},
      {"SELECT E'\\'?' , ?", "SELECT E'\\'?' , $1", 1},
      {"SELECT 'a\\', ?", "SELECT 'a\\', $1", 1},  // standard strings: backslash is plain
      {"SELECT $$ ? $$, ?", "SELECT $$ ? $$, $1", 1},
      {"SELECT $tag$ it's ? $tag$, ?", "SELECT $tag$ it's ? $tag$, $1", 1},
      {"SELECT a$b, ?", "SELECT a$b, $1", 1},
      {"SELECT data ?? 'key', ?", "SELECT data ? 'key', $1", 1},
      {"SELECT data ??| array['a'] FROM t WHERE id = ?", "SELECT data ?| array['a'] FROM t WHERE id = $1", 1},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
      {"SELECT 1 /* unterminated ?", "SELECT 1 /* unterminated ?", 0},
      {"?", "$1", 1},
      {"SELECT ?,?,?,?,?,?,?,?,?,?,?", "SELECT $1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11", 11},
  };
  // Each failure message carries the input, so a broken case can be identified in the table.
  for (const auto& c : cases) {
    Numbered n = NumberPlaceholders(c.in);
    EXPECT_EQ(n.sql, c.out) << c.in;
    EXPECT_EQ(n.count, c.count) << c.in;
  }
}

TEST(Sql, SqliteScanningKnowsItsOwnQuotes) {
  // Backticks and brackets quote identifiers in SQLite; "??" is no escape there.
  EXPECT_EQ(FindPlaceholders("SELECT `a?`, [b?], ?", Dialect::SQLite).at.size(), 1u);
  EXPECT_EQ(FindPlaceholders("SELECT ?? ", Dialect::SQLite).at.size(), 2u);
  EXPECT_EQ(FindPlaceholders("SELECT /* /* */ ?", Dialect::SQLite).at.size(), 1u);
  // "$x$" quotes nothing in SQLite, so the "?" between the tags is a placeholder.
  EXPECT_EQ(FindPlaceholders("SELECT $x$ ? $x$", Dialect::SQLite).at.size(), 1u);
}

TEST(Sql, ExpandsListParameters) {
  std::string sql;
  std::vector<Value> flat;
  // The empty list adds no parameter, so the flattened parameters are "g", a, b, c and 7: five
  // values, with 7 last.
  const Value params[] = {Value("g"), Value(List{{"a", "b", "c"}}), Value(List{}), Value(7)};
  ASSERT_TRUE(ExpandLists("SELECT '?' FROM t WHERE g = ? AND id IN ? AND x IN ? AND n = ?", params, Dialect::Postgres,
                          sql, flat));
  // The quoted '?' is left alone and does not count against the four parameters.
  EXPECT_EQ(sql, "SELECT '?' FROM t WHERE g = ? AND id IN (?, ?, ?) AND x IN (NULL) AND n = ?");
  ASSERT_EQ(flat.size(), 5u);
  EXPECT_EQ(flat[1].text(), "a");
  EXPECT_EQ(flat[4].integer(), 7);

  const Value one[] = {Value(List{{1}})};
  // Only the count of placeholders against parameters is checked here, so the single list fails
  // before any expansion.
  auto wrongCount = ExpandLists("SELECT ? , ?", one, Dialect::SQLite, sql, flat);
  ASSERT_FALSE(wrongCount);
  EXPECT_EQ(wrongCount.error().Text(), "sql: expected 2 arguments, got 1");
  const Value nested[] = {Value(List{{Value(List{{1}})}})};
  // A list inside a list is refused.
  EXPECT_FALSE(ExpandLists("SELECT ?", nested, Dialect::SQLite, sql, flat));
}

TEST(Sql, SeveralStatements) {
  for (Dialect d : {Dialect::SQLite, Dialect::Postgres}) {
    EXPECT_TRUE(SeveralStatements("SELECT 1; SELECT 2", d));
    EXPECT_TRUE(SeveralStatements("CREATE TABLE a (x text);\n-- b\nCREATE TABLE b (y text)", d));
    EXPECT_FALSE(SeveralStatements("SELECT 1;", d));
    EXPECT_FALSE(SeveralStatements("SELECT 1; -- done", d));
    EXPECT_FALSE(SeveralStatements("SELECT ';select 2', \";x\" /* ; select 3 */", d));
  }
  // Only PostgreSQL treats $b$...$b$ as a quoted body. SQLite would see the ";" followed by
  // "select".
  EXPECT_FALSE(SeveralStatements("SELECT $b$;select 2$b$", Dialect::Postgres));
}

TEST(Sql, FirstKeyword) {
  EXPECT_EQ(FirstKeyword("  -- note\n /* x */ select 1"), "SELECT");
  // The opening parenthesis is skipped before the keyword.
  EXPECT_EQ(FirstKeyword("(SELECT 1) UNION SELECT 2"), "SELECT");
  EXPECT_EQ(FirstKeyword("with x as (select 1) select * from x"), "WITH");
  // Text with no keyword yields an empty string.
  EXPECT_EQ(FirstKeyword("   "), "");
}

TEST(Sql, BuildsInsertsWithConflictClauses) {
  EXPECT_EQ(InsertSql("app_settings", {"key", "value"}),
            "INSERT INTO \"app_settings\" (\"key\", \"value\") VALUES (?, ?)");
  EXPECT_EQ(InsertSql("app_settings", {"key", "value"}, 1, OnConflict::Update({"key"}, {"value"})),
            "INSERT INTO \"app_settings\" (\"key\", \"value\") VALUES (?, ?) ON CONFLICT (\"key\") DO UPDATE SET "
            "\"value\" = excluded.\"value\"");
  EXPECT_EQ(InsertSql("trip_containers", {"id", "order"}, 3, OnConflict::Ignore()),
            "INSERT INTO \"trip_containers\" (\"id\", \"order\") VALUES (?, ?), (?, ?), (?, ?) ON CONFLICT DO NOTHING");
  // An upsert with no update columns keeps its conflict target but does nothing.
  EXPECT_EQ(InsertSql("t", {"a"}, 1, OnConflict::Update({"a"}, {})),
            "INSERT INTO \"t\" (\"a\") VALUES (?) ON CONFLICT (\"a\") DO NOTHING");
  EXPECT_EQ(QuoteIdent("we\"ird"), "\"we\"\"ird\"");
}

}  // namespace
}  // namespace database
