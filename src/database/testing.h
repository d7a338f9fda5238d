// Test support: a fresh, empty database on either engine.
//
//   class MyTest : public database::testdb::EngineTest {};
//   TEST_P(MyTest, Works) { db_.Exec(...); }
//   INSTANTIATE_TEST_SUITE_P(Engines, MyTest, database::testdb::kBothEngines, database::testdb::EngineName);
//
// SQLite gets a new temporary folder holding test.db. PostgreSQL runs when
// WANDERKIN_TEST_PG_DSN names a server (scripts/pg-start.sh prints it) and
// is skipped otherwise; each test gets a schema of its own there, dropped
// afterwards, so tests never see each other's tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "database/database.h"

namespace database::testdb {

// The server named by WANDERKIN_TEST_PG_DSN, or empty.
std::string PostgresDsn();

// `dsn` with a search_path, so that unqualified tables land in `schema`.
std::string WithSchema(const std::string& dsn, const std::string& schema);

// Column types as each engine declares them: "{int}", "{real}", "{bool}",
// "{time}" and "{json}" in `text` become the engine's type words.
std::string Ddl(Dialect d, std::string_view text);

inline const auto kBothEngines = ::testing::Values(Dialect::SQLite, Dialect::Postgres);
std::string EngineName(const ::testing::TestParamInfo<Dialect>& info);

class EngineTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Dialect dialect() const { return GetParam(); }
  bool pg() const { return GetParam() == Dialect::Postgres; }
  // What Open takes to reach this test's database again (a file path, or the
  // server URL with this test's search_path).
  const std::string& dsn() const { return dsn_; }
  // A temporary folder of this test, on both engines.
  const std::filesystem::path& dir() const { return dir_; }

  Db db_;
  Db admin_;  // PostgreSQL: the server without the schema (it made and drops it)
  std::string schema_;
  std::string dsn_;
  std::filesystem::path dir_;
};

}  // namespace database::testdb
