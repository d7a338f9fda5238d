/*
 * Turns TableDef descriptions into SQL DDL for Postgres or SQLite and brings a live database up to
 * them. Sync handles referenced tables first. For each table, syncTable either creates it whole or
 * adds the columns it lacks and, on Postgres, the foreign keys it lacks, then issues CREATE INDEX
 * IF NOT EXISTS for each index. No table or column is dropped and no existing column is changed.
 * ForeignKeyTypesMatch keeps constraints between columns of differing Postgres types out of the
 * generated SQL.
 */
#include "model/schema.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <set>

#include "database/sql.h"

namespace model {
namespace {

using database::Dialect;
using database::QuoteIdent;

// Joins the quoted names with bare commas, so lat and lng give the two quoted names with one comma
// between them; an empty list gives an empty string.
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    out += QuoteIdent(names[i]);
  }
  return out;
}

// NOT NULL is written only when the caller allows it or a default exists, because adding a
// required column without a default fails on a table that already has rows. Through AddColumnSql,
// photos.r2_key is therefore added as nullable, while media_type gets NOT NULL DEFAULT 'photo'.
std::string columnSql(const ColumnDef& c, Dialect dialect, bool allowNotNullWithoutDefault) {
  std::string out = QuoteIdent(c.name) + " " + std::string(DeclaredType(c.kind, dialect));
  if (c.notNull && (allowNotNullWithoutDefault || c.defaultSql)) out += " NOT NULL";
  if (c.defaultSql) out += " DEFAULT " + *c.defaultSql;
  return out;
}

std::string foreignKeyClause(const ForeignKeyDef& fk) {
  return fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}({})", QuoteIdent(fk.name), QuoteIdent(fk.column),
                     QuoteIdent(fk.refTable), QuoteIdent(fk.refColumn));
}

const TableDef* findTable(std::span<const TableDef> tables, std::string_view name) {
  for (const auto& t : tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Tables in an order where every referenced table of the set comes before
// the tables that refer to it; otherwise the given order. A cycle (none
// exists in our schema) falls back to the given order for its members.
std::vector<const TableDef*> dependencyOrder(std::span<const TableDef> tables) {
  std::vector<const TableDef*> out;
  std::set<std::string> placed, visiting;
  // std::function lets the lambda call itself. A table still in visiting is returned from at once
  // instead of looping, self-references are skipped, and references to tables outside the set are
  // ignored. Given trip_albums, albums, trips, the result is trips, albums, trip_albums.
  std::function<void(const TableDef&)> visit = [&](const TableDef& t) {
    if (placed.contains(t.name) || visiting.contains(t.name)) return;
    visiting.insert(t.name);
    for (const auto& fk : t.foreignKeys) {
      if (fk.refTable == t.name) continue;
      if (const TableDef* ref = findTable(tables, fk.refTable)) visit(*ref);
    }
    visiting.erase(t.name);
    placed.insert(t.name);
    out.push_back(&t);
  };
  for (const auto& t : tables) visit(t);
  return out;
}

core::Result<std::int64_t> count(const database::Handle& db, std::string_view sql, const std::string& a,
                                 const std::string& b = {}) {
  // An empty b selects the one-parameter form of the query, and the count is read from the first
  // column.
  auto row = b.empty() ? db.QueryOne(sql, a) : db.QueryOne(sql, a, b);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->Get<std::int64_t>(0);
}

core::Result<bool> hasForeignKey(const database::Handle& db, const std::string& table, const std::string& name) {
  auto n = count(db,
                 "SELECT count(*) FROM information_schema.table_constraints WHERE constraint_schema = current_schema() "
                 "AND table_name = ? AND constraint_name = ? AND constraint_type = 'FOREIGN KEY'",
                 table, name);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

core::Result<void> exec(const database::Handle& db, const std::string& sql) {
  if (auto r = db.Exec(sql); !r) return std::unexpected(std::move(r.error()));
  return {};
}

core::Result<void> syncTable(const database::Handle& db, std::span<const TableDef> all, const TableDef& t) {
  Dialect dialect = db.GetDialect();
  auto exists = HasTable(db, t.name);
  if (!exists) return std::unexpected(std::move(exists.error()));

  if (!*exists) {
    // Referenced tables of the set exist by now (dependency order).
    if (auto r = exec(db, CreateTableSql(t, dialect, all)); !r) return r;
  } else {
    auto have = ColumnNames(db, t.name);
    if (!have) return std::unexpected(std::move(have.error()));
    for (const auto& c : t.columns) {
      // Columns are matched by exact name only; a column whose type or constraints differ from its
      // ColumnDef is left as it is.
      if (std::find(have->begin(), have->end(), c.name) != have->end()) continue;
      if (auto r = exec(db, AddColumnSql(t, c, dialect)); !r) return r;
    }
    // SQLite cannot add a constraint to an existing table; it would not
    // enforce one anyway.
    if (dialect == Dialect::Postgres) {
      for (const auto& fk : t.foreignKeys) {
        // CreateTableSql also left out a constraint whose column types differ, so it is skipped
        // here too rather than being added later.
        if (!ForeignKeyTypesMatch(all, t, fk)) continue;
        auto has = hasForeignKey(db, t.name, fk.name);
        if (!has) return std::unexpected(std::move(has.error()));
        if (*has) continue;
        if (auto r = exec(db, AddForeignKeySql(t, fk)); !r) return r;
      }
    }
  }
  // Runs on every sync, for new and existing tables alike, since each statement carries IF NOT
  // EXISTS.
  for (const auto& idx : t.AllIndexes()) {
    if (auto r = exec(db, CreateIndexSql(t, idx)); !r) return r;
  }
  return {};
}

}  // namespace

std::string_view DeclaredType(Kind kind, Dialect dialect) {
  bool pg = dialect == Dialect::Postgres;
  switch (kind) {
    case Kind::Uuid:
      return "uuid";
    case Kind::Text:
      return "text";
    case Kind::Int:
      return pg ? "bigint" : "integer";
    case Kind::Bool:
      return pg ? "boolean" : "numeric";
    case Kind::Real:
    case Kind::Real32:
      return pg ? "decimal" : "real";
    case Kind::Time:
      return pg ? "timestamptz" : "datetime";
    case Kind::Json:
      return "jsonb";
  }
  return "text";
}

const ColumnDef* TableDef::Column(std::string_view column) const {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

std::vector<std::string> TableDef::PrimaryKey() const {
  std::vector<std::string> out;
  for (const auto& c : columns) {
    if (c.primaryKey) out.push_back(c.name);
  }
  return out;
}

std::vector<IndexDef> TableDef::AllIndexes() const {
  std::vector<IndexDef> out;
  for (const auto& c : columns) {
    // Column flags yield single-column indexes named idx_<table>_<column>, unique when the column
    // is unique, such as idx_photos_trip_id. Explicitly listed indexes come after them.
    if (c.index || c.unique) out.push_back({"idx_" + name + "_" + c.name, {c.name}, c.unique});
  }
  out.insert(out.end(), indexes.begin(), indexes.end());
  return out;
}

std::string CreateTableSql(const TableDef& t, Dialect dialect, std::span<const TableDef> context) {
  std::string sql = "CREATE TABLE " + QuoteIdent(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) sql += ",";
    // NOT NULL is always allowed here because a new table has no rows that could violate it.
    sql += columnSql(t.columns[i], dialect, true);
  }
  if (auto pk = t.PrimaryKey(); !pk.empty()) sql += fmt::format(",PRIMARY KEY ({})", quotedList(pk));
  for (const auto& fk : t.foreignKeys) {
    // On SQLite every constraint is written. context supplies the referenced tables for the type
    // check.
    if (dialect == Dialect::Postgres && !ForeignKeyTypesMatch(context, t, fk)) continue;
    sql += ',';
    sql += foreignKeyClause(fk);
  }
  sql += ")";
  return sql;
}

std::string CreateIndexSql(const TableDef& t, const IndexDef& idx) {
  return fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {} ({})", idx.unique ? "UNIQUE " : "", QuoteIdent(idx.name),
                     QuoteIdent(t.name), quotedList(idx.columns));
}

std::string AddColumnSql(const TableDef& t, const ColumnDef& c, Dialect dialect) {
  return "ALTER TABLE " + QuoteIdent(t.name) + " ADD COLUMN " + columnSql(c, dialect, false);
}

std::string AddForeignKeySql(const TableDef& t, const ForeignKeyDef& fk) {
  return "ALTER TABLE " + QuoteIdent(t.name) + " ADD " + foreignKeyClause(fk);
}

bool ForeignKeyTypesMatch(std::span<const TableDef> tables, const TableDef& t, const ForeignKeyDef& fk) {
  const ColumnDef* from = t.Column(fk.column);
  // A self-reference resolves to t itself, so t need not be in tables. Anything unresolved, such
  // as an outside table or a missing column, counts as a match. Types are compared by their
  // Postgres names in every dialect: uuid to uuid matches, uuid to text does not.
  const TableDef* refTable = fk.refTable == t.name ? &t : findTable(tables, fk.refTable);
  if (!from || !refTable) return true;
  const ColumnDef* to = refTable->Column(fk.refColumn);
  if (!to) return true;
  return DeclaredType(from->kind, Dialect::Postgres) == DeclaredType(to->kind, Dialect::Postgres);
}

core::Result<void> Sync(const database::Handle& db, std::span<const TableDef> tables) {
  // The first failing table stops the loop and its error is returned; the tables after it are not
  // touched.
  for (const TableDef* t : dependencyOrder(tables)) {
    if (auto r = syncTable(db, tables, *t); !r) return r;
  }
  return {};
}

core::Result<bool> HasTable(const database::Handle& db, std::string_view table) {
  // Postgres is searched in the current schema through information_schema, and SQLite through
  // sqlite_master rows of type table; a count above zero means the table is present.
  auto n = db.IsPostgres() ? count(db,
                                   "SELECT count(*) FROM information_schema.tables "
                                   "WHERE table_schema = current_schema() AND table_name = ?",
                                   std::string(table))
                           : count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                   std::string(table));
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

core::Result<std::vector<std::string>> ColumnNames(const database::Handle& db, std::string_view table) {
  auto rows = db.IsPostgres() ? db.Query("SELECT column_name FROM information_schema.columns "
                                         "WHERE table_schema = current_schema() AND table_name = ? "
                                         "ORDER BY ordinal_position",
                                         table)
                              : db.Query("SELECT name FROM pragma_table_info(?)", table);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> out;
  for (const auto& row : *rows) {
    auto name = row.Get<std::string>(0);
    if (!name) return std::unexpected(std::move(name.error()));
    out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace model
