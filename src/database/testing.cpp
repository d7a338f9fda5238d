/*
 * Gives each test a fresh database on its dialect. SQLite gets a file in a new temporary folder.
 * PostgreSQL gets a new schema on the server named by the environment, reached through a DSN whose
 * search_path points at that schema. SetUp builds a unique name, prepares the folder and any
 * schema, then opens db_. TearDown releases db_ before dropping the schema through admin_ and
 * deleting the folder.
 */
#include "database/testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

namespace database::testdb {

namespace fs = std::filesystem;

std::string PostgresDsn() {
  const char* dsn = std::getenv("WANDERKIN_TEST_PG_DSN");
  return dsn ? std::string(dsn) : std::string();
}

std::string WithSchema(const std::string& dsn, const std::string& schema) {
  if (dsn.starts_with("postgres://") || dsn.starts_with("postgresql://")) {
    return dsn + (dsn.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  }
  return dsn + " options='-csearch_path=" + schema + "'";
}

std::string Ddl(Dialect d, std::string_view text) {
  bool pg = d == Dialect::Postgres;
  // Each placeholder is replaced by name. Any other {name} in text makes fmt throw, so literal
  // braces in the DDL must be doubled. The "{json}" placeholder is "jsonb" on both engines.
  return fmt::format(fmt::runtime(text), fmt::arg("int", pg ? "bigint" : "integer"),
                     fmt::arg("real", pg ? "decimal" : "real"), fmt::arg("bool", pg ? "boolean" : "numeric"),
                     fmt::arg("time", pg ? "timestamptz" : "datetime"), fmt::arg("json", "jsonb"));
}

std::string EngineName(const ::testing::TestParamInfo<Dialect>& info) { return std::string(DialectName(info.param)); }

void EngineTest::SetUp() {
  static std::atomic<int> serial{0};
  // The process id plus a per-process counter keeps names apart across parallel test binaries and
  // across tests in one run, for example wk_test_4242_0, then wk_test_4242_1.
  std::string name = fmt::format("wk_test_{}_{}", ::getpid(), serial++);
  if (GetParam() == Dialect::Postgres) {
    std::string server = PostgresDsn();
    // GTEST_SKIP returns from SetUp, so without a server the test body never runs and no folder is
    // made.
    if (server.empty()) GTEST_SKIP() << "WANDERKIN_TEST_PG_DSN is not set";
    auto admin = Open(Dialect::Postgres, server, Options{.maxConnections = 1});
    ASSERT_TRUE(admin) << admin.error().Text();
    admin_ = *admin;
    ASSERT_TRUE(admin_.Exec("CREATE SCHEMA " + name));
    schema_ = name;
    dsn_ = WithSchema(server, schema_);
  }
  dir_ = fs::temp_directory_path() / name;
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  // Only SQLite reaches this with dsn_ empty; PostgreSQL already holds the search_path DSN.
  if (dsn_.empty()) dsn_ = (dir_ / "test.db").string();
  auto db = Open(GetParam(), dsn_);
  ASSERT_TRUE(db) << db.error().Text();
  db_ = *db;
}

void EngineTest::TearDown() {
  // db_ is released first, so this test's own handle no longer points into the schema when the
  // DROP runs.
  db_ = Db();
  if (!schema_.empty()) (void)admin_.Exec("DROP SCHEMA " + schema_ + " CASCADE");
  admin_ = Db();
  if (!dir_.empty()) fs::remove_all(dir_);
}

}  // namespace database::testdb
