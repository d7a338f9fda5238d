/*
 * Finds the "?" placeholders of SQL text with a small lexer, and builds on it to spot several
 * statements, number placeholders for PostgreSQL and expand list parameters. walkCode is the
 * shared core: it skips string literals, quoted identifiers, comments and, on PostgreSQL, E'...'
 * strings and dollar-quoted bodies, and hands each remaining position to a visitor that returns
 * how many characters it used. FindPlaceholders is the visitor behind NumberPlaceholders and
 * ExpandLists. SeveralStatements asks FirstKeyword whether real SQL follows a ";". QuoteIdent and
 * InsertSql only build text.
 */
#include "database/sql.h"

#include <fmt/format.h>

namespace database {
namespace {

// Bytes of 0x80 and up count as identifier characters, so UTF-8 letters do not end an identifier.
bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         (unsigned char)c >= 0x80;
}

// Index just past a quoted run that opens at `i`; a doubled quote stays
// inside, and with `backslash` a backslash escapes the next character.
size_t skipQuoted(std::string_view s, size_t i, char close, bool backslash) {
  // Starts one past the opening quote. For 'it''s' the doubled quote is stepped over and the run
  // ends after the final quote.
  for (++i; i < s.size(); ++i) {
    if (backslash && s[i] == '\\') {
      ++i;
    } else if (s[i] == close) {
      // A doubled closer stays inside the run for every closer except ']', where the first ']'
      // always ends it.
      if (i + 1 < s.size() && s[i + 1] == close && close != ']') {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  // An unterminated run takes the rest of the text, so nothing after it is scanned.
  return s.size();
}

size_t skipLineComment(std::string_view s, size_t i) {
  size_t end = s.find('\n', i);
  return end == std::string_view::npos ? s.size() : end + 1;
}

// PostgreSQL block comments nest; SQLite's do not.
size_t skipBlockComment(std::string_view s, size_t i, bool nested) {
  int depth = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
      if (!nested && depth > 1) depth = 1;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// A PostgreSQL dollar-quoted body "$tag$ ... $tag$" opening at `i`, or `i`
// itself when the dollar sign opens no such body.
size_t skipDollarQuoted(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && s[j] >= '0' && s[j] <= '9') return i;  // $1 is a parameter
  while (j < s.size() && s[j] != '$' && identChar(s[j])) ++j;
  if (j >= s.size() || s[j] != '$') return i;
  std::string_view tag = s.substr(i, j - i + 1);
  // The closing tag is searched only after the opening one. When it is missing, the body takes the
  // rest of the text.
  size_t end = s.find(tag, j + 1);
  return end == std::string_view::npos ? s.size() : end + tag.size();
}

// Walks the statement and calls `visit(i)` for each character outside
// string literals, quoted identifiers and comments; `visit` returns how many
// characters it consumed (at least 1).
template <class Visit>
void walkCode(std::string_view s, Dialect dialect, Visit visit) {
  const bool pg = dialect == Dialect::Postgres;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // A "$" right after an identifier character, as in "a$b", belongs to that identifier and opens
    // no dollar quote.
    bool afterIdent = i > 0 && identChar(s[i - 1]);
    if (c == '\'') {
      // Only an E or e that does not itself end a longer word makes a backslash-escaped string.
      // "E'..." qualifies, "NAME'..." does not.
      bool escapes = pg && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !identChar(s[i - 2]));
      i = skipQuoted(s, i, '\'', escapes);
    } else if (c == '"') {
      i = skipQuoted(s, i, '"', false);
    } else if (!pg && c == '`') {
      i = skipQuoted(s, i, '`', false);
    } else if (!pg && c == '[') {
      i = skipQuoted(s, i, ']', false);
    } else if (c == '-' && next == '-') {
      i = skipLineComment(s, i);
    } else if (c == '/' && next == '*') {
      i = skipBlockComment(s, i, pg);
    } else if (pg && c == '$' && !afterIdent && skipDollarQuoted(s, i) != i) {
      i = skipDollarQuoted(s, i);
    } else {
      // The visitor must return at least 1, or the loop never moves on.
      i += visit(i);
    }
  }
}

}  // namespace

Placeholders FindPlaceholders(std::string_view s, Dialect dialect) {
  Placeholders out;
  walkCode(s, dialect, [&](size_t i) -> size_t {
    if (s[i] != '?') return 1;
    if (dialect == Dialect::Postgres && i + 1 < s.size() && s[i + 1] == '?') {
      out.escapes.push_back(i);
      return 2;
    }
    out.at.push_back(i);
    return 1;
  });
  return out;
}

bool SeveralStatements(std::string_view s, Dialect dialect) {
  bool several = false;
  walkCode(s, dialect, [&](size_t i) -> size_t {
    if (s[i] == ';' && !FirstKeyword(s.substr(i + 1)).empty()) several = true;
    // Once a second statement is found, returning the rest of the length ends the walk.
    return several ? s.size() - i : 1;
  });
  return several;
}

Numbered NumberPlaceholders(std::string_view sql) {
  Placeholders ph = FindPlaceholders(sql, Dialect::Postgres);
  Numbered out;
  out.count = ph.at.size();
  if (ph.at.empty() && ph.escapes.empty()) {
    out.sql = sql;
    return out;
  }
  // Only a size hint: "$10" and longer numbers take more than two extra bytes.
  out.sql.reserve(sql.size() + ph.at.size() * 2);
  size_t from = 0, a = 0, e = 0, n = 0;
  while (a < ph.at.size() || e < ph.escapes.size()) {
    bool takeEscape = a == ph.at.size() || (e < ph.escapes.size() && ph.escapes[e] < ph.at[a]);
    size_t pos = takeEscape ? ph.escapes[e++] : ph.at[a++];
    out.sql.append(sql, from, pos - from);
    if (takeEscape) {
      out.sql += '?';
      from = pos + 2;
    } else {
      out.sql += '$';
      out.sql += std::to_string(++n);
      from = pos + 1;
    }
  }
  out.sql.append(sql, from);
  return out;
}

bool HasList(Params params) {
  for (const Value& v : params) {
    if (v.type() == Value::Type::List) return true;
  }
  return false;
}

core::Result<void> ExpandLists(std::string_view sql, Params params, Dialect dialect, std::string& outSql,
                               std::vector<Value>& outParams) {
  Placeholders ph = FindPlaceholders(sql, dialect);
  if (ph.at.size() != params.size()) {
    return core::Fail(fmt::format("sql: expected {} arguments, got {}", ph.at.size(), params.size()));
  }
  outSql.clear();
  outParams.clear();
  size_t from = 0;
  for (size_t k = 0; k < params.size(); ++k) {
    const Value& v = params[k];
    // The SQL before a plain parameter is not copied yet: `from` moves only at list placeholders,
    // so untouched spans go out in one append.
    if (v.type() != Value::Type::List) {
      outParams.push_back(v);
      continue;
    }
    outSql.append(sql, from, ph.at[k] - from);
    from = ph.at[k] + 1;
    const auto& items = v.list();
    if (items.empty()) {
      // An empty list becomes "(NULL)", which keeps "IN ?" valid SQL that matches no row, and adds
      // no parameter.
      outSql += "(NULL)";
      continue;
    }
    outSql += '(';
    for (size_t j = 0; j < items.size(); ++j) {
      if (items[j].type() == Value::Type::List) return core::Fail("sql: a list parameter cannot hold lists");
      outSql += j ? ", ?" : "?";
      outParams.push_back(items[j]);
    }
    outSql += ')';
  }
  outSql.append(sql, from);
  return {};
}

std::string FirstKeyword(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Opening parentheses and semicolons are skipped along with white space, so "(SELECT 1)"
    // yields "SELECT".
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ';') {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      i = skipLineComment(s, i);
    } else if (s.compare(i, 2, "/*") == 0) {
      i = skipBlockComment(s, i, true);
    } else {
      break;
    }
  }
  std::string word;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Only ASCII letters form the word; a digit, "_" or space ends it. "with x" gives "WITH".
    if (c < 'A' || c > 'Z') break;
    word += c;
  }
  return word;
}

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string InsertSql(std::string_view table, const std::vector<std::string>& columns, size_t rows,
                      const OnConflict& onConflict) {
  auto quotedList = [](const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += QuoteIdent(names[i]);
    }
    return out;
  };
  std::string row = "(";
  // The placeholder group is built once, e.g. "(?, ?)" for two columns, and repeated for each row.
  for (size_t i = 0; i < columns.size(); ++i) row += i ? ", ?" : "?";
  row += ')';

  std::string sql = "INSERT INTO " + QuoteIdent(table) + " (" + quotedList(columns) + ") VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += row;
  }
  switch (onConflict.action) {
    case OnConflict::Action::Fail:
      break;
    case OnConflict::Action::Ignore:
      sql += " ON CONFLICT DO NOTHING";
      break;
    case OnConflict::Action::Update:
      sql += " ON CONFLICT (" + quotedList(onConflict.target) + ")";
      // An upsert with no columns to set still names its target but skips the conflicting row.
      if (onConflict.updates.empty()) {
        sql += " DO NOTHING";
        break;
      }
      sql += " DO UPDATE SET ";
      for (size_t i = 0; i < onConflict.updates.size(); ++i) {
        if (i) sql += ", ";
        std::string col = QuoteIdent(onConflict.updates[i]);
        // "excluded" names the row that was proposed for insertion, so each listed column takes
        // the new value.
        sql += col + " = excluded." + col;
      }
      break;
  }
  return sql;
}

}  // namespace database
