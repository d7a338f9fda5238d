// SQL text helpers shared by both dialects: placeholder scanning and
// numbering, IN-list expansion, identifier quoting, and the INSERT builder
// with its two conflict clauses (upsert and insert-or-ignore), which read
// the same on SQLite 3.24+ and PostgreSQL 9.5+.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/dialect.h"
#include "database/value.h"

namespace database {

// Positions of the "?" placeholders of a statement, skipping '...' strings,
// "..." identifiers and comments (and, on PostgreSQL, E'...' strings, $tag$
// bodies, nested /* */ comments and the "??" escape that stands for a
// literal "?", the jsonb operator).
struct Placeholders {
  std::vector<size_t> at;       // offsets of each placeholder
  std::vector<size_t> escapes;  // offsets of each "??" (PostgreSQL only)
};
Placeholders FindPlaceholders(std::string_view sql, Dialect dialect);

// Whether the text holds more than one statement (a ";" outside quoted text
// followed by more SQL).
bool SeveralStatements(std::string_view sql, Dialect dialect);

// The statement as PostgreSQL wants it: the n-th "?" becomes "$n", "??"
// becomes "?". `count` is the number of placeholders.
struct Numbered {
  std::string sql;
  size_t count = 0;
};
Numbered NumberPlaceholders(std::string_view sql);

// Replaces each List parameter's "?" with "(?, ?, ...)" (or "(NULL)" when
// the list is empty) and flattens the parameters. Fails when the number of
// placeholders and parameters differ.
core::Result<void> ExpandLists(std::string_view sql, Params params, Dialect dialect, std::string& outSql,
                               std::vector<Value>& outParams);

// Whether any parameter is a List.
bool HasList(Params params);

// The first keyword of a statement, upper-cased, after white space and
// comments ("SELECT", "INSERT", "CREATE", ...); empty when there is none.
std::string FirstKeyword(std::string_view sql);

// "name" with embedded quotes doubled; valid in both dialects.
std::string QuoteIdent(std::string_view name);

// What an INSERT does when it meets an existing row.
struct OnConflict {
  enum class Action { Fail, Ignore, Update };
  Action action = Action::Fail;
  std::vector<std::string> target;   // conflict columns (required for Update)
  std::vector<std::string> updates;  // columns set from the proposed row

  // ON CONFLICT DO NOTHING: rows that collide with any unique index are skipped.
  static OnConflict Ignore() { return {Action::Ignore, {}, {}}; }
  // ON CONFLICT (target) DO UPDATE SET col = excluded.col, ...
  static OnConflict Update(std::vector<std::string> target, std::vector<std::string> updates) {
    return {Action::Update, std::move(target), std::move(updates)};
  }
};

// INSERT INTO "table" ("a", "b") VALUES (?, ?)[, (?, ?) ...] [conflict clause].
// `rows` rows of placeholders are written, so parameters go row after row.
std::string InsertSql(std::string_view table, const std::vector<std::string>& columns, size_t rows = 1,
                      const OnConflict& onConflict = {});

}  // namespace database
