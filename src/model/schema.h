// Table definitions and schema synchronisation.
//
// A TableDef says what a table must have; Sync makes the database have it:
//
//   model::TableDef t{"devices",
//                     {model::Col("id", model::Kind::Uuid).PrimaryKey(),
//                      model::Col("user_id", model::Kind::Uuid).NotNull().Index(),
//                      model::Col("name", model::Kind::Text).NotNull().Default("'Unnamed Device'")},
//                     {},
//                     {{"fk_devices_user", "user_id", "users"}}};
//   model::Sync(tx, {&t, 1});
//
// Sync only adds: missing tables (with every column, index and constraint),
// missing columns, missing indexes and, on PostgreSQL, missing foreign keys.
// It never drops or retypes anything, so it completes older databases
// without touching what they already hold.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"

namespace model {

// Column kinds and their declared types:
//   kind    SQLite      PostgreSQL
//   Uuid    uuid        uuid
//   Text    text        text
//   Int     integer     bigint
//   Bool    numeric     boolean
//   Real    real        decimal      (64-bit float)
//   Real32  real        decimal      (32-bit float)
//   Time    datetime    timestamptz
//   Json    jsonb       jsonb
enum class Kind { Uuid, Text, Int, Bool, Real, Real32, Time, Json };

std::string_view DeclaredType(Kind kind, database::Dialect dialect);

struct ColumnDef {
  std::string name;
  Kind kind = Kind::Text;
  bool notNull = false;
  std::optional<std::string> defaultSql;  // an SQL literal: "''", "'member'", "false", "0", "'{}'"
  bool primaryKey = false;                // several columns marked form a composite key
  bool index = false;                     // plain index idx_<table>_<column>
  bool unique = false;                    // unique index idx_<table>_<column>

  // Chainable modifiers, so a definition reads like its table row.
  ColumnDef NotNull() const {
    auto c = *this;
    c.notNull = true;
    return c;
  }
  ColumnDef Default(std::string literal) const {
    auto c = *this;
    c.defaultSql = std::move(literal);
    return c;
  }
  ColumnDef PrimaryKey() const {
    auto c = *this;
    c.primaryKey = true;
    return c;
  }
  ColumnDef Index() const {
    auto c = *this;
    c.index = true;
    return c;
  }
  ColumnDef Unique() const {
    auto c = *this;
    c.unique = true;
    return c;
  }
};

inline ColumnDef Col(std::string name, Kind kind) {
  ColumnDef c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}

// A named index over one or more columns.
struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

// A foreign key from `column` to `refTable`.`refColumn`, with no ON DELETE
// or ON UPDATE action.
struct ForeignKeyDef {
  std::string name;  // fk_<table>_<relation>
  std::string column;
  std::string refTable;
  std::string refColumn = "id";
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;  // the named ones; per-column idx/unique come from the columns
  std::vector<ForeignKeyDef> foreignKeys;

  const ColumnDef* Column(std::string_view column) const;
  std::vector<std::string> PrimaryKey() const;
  // Every index of the table: per-column ones first, then the named ones.
  std::vector<IndexDef> AllIndexes() const;
};

// Statement texts, exposed for tests and for migrations that need one piece.
// `context` is the set the table is synchronised with: on PostgreSQL, keys
// whose ends have different types there are left out.
std::string CreateTableSql(const TableDef& table, database::Dialect dialect, std::span<const TableDef> context = {});
std::string CreateIndexSql(const TableDef& table, const IndexDef& index);
// ALTER TABLE ... ADD COLUMN. A NOT NULL column without a default is added
// as nullable: neither engine can add it to a table that has rows, and the
// entity always writes a value anyway.
std::string AddColumnSql(const TableDef& table, const ColumnDef& column, database::Dialect dialect);
std::string AddForeignKeySql(const TableDef& table, const ForeignKeyDef& fk);

// Whether PostgreSQL can enforce the key: both ends must have comparable
// types (a text column cannot reference a uuid one). Keys that fail this
// are left out on PostgreSQL; SQLite, which does not enforce them, keeps
// the declaration.
bool ForeignKeyTypesMatch(std::span<const TableDef> tables, const TableDef& table, const ForeignKeyDef& fk);

// Creates or completes the tables, referenced tables first (tables outside
// the set are assumed to exist). Fails with the database's error.
core::Result<void> Sync(const database::Handle& db, std::span<const TableDef> tables);

// What the database holds now (current schema on PostgreSQL).
core::Result<bool> HasTable(const database::Handle& db, std::string_view table);
core::Result<std::vector<std::string>> ColumnNames(const database::Handle& db, std::string_view table);

}  // namespace model
