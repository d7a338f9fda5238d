#include "areas/places/text_index.h"

#include <fmt/format.h>

#include <set>

#include "core/text.h"
#include "database/sql.h"
#include "logging/logger.h"

namespace areas::places {
namespace {

// Nearby and in-bounds: the caller's groups first, then the box.
constexpr std::string_view kGroupPosition =
    "CREATE INDEX IF NOT EXISTS wk_places_group_position ON places (group_id, lat, lng)";

// External content: the table keeps only the index and reads the text from
// places by rowid.
constexpr std::string_view kTextTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS wk_places_text USING fts5(name, address, city, notes, "
    "content='places', content_rowid='rowid', tokenize='trigram')";

// A content row is taken out of the index with the values it was indexed
// with, so the old row's text goes in the "delete" command.
constexpr std::string_view kAdd =
    "INSERT INTO wk_places_text (rowid, name, address, city, notes) "
    "VALUES (new.rowid, new.name, new.address, new.city, new.notes);";
constexpr std::string_view kRemove =
    "INSERT INTO wk_places_text (wk_places_text, rowid, name, address, city, notes) "
    "VALUES ('delete', old.rowid, old.name, old.address, old.city, old.notes);";

struct Trigger {
  std::string_view name, event;
  bool remove, add;
};
constexpr Trigger kTriggers[] = {
    {"wk_places_text_insert", "AFTER INSERT", false, true},
    {"wk_places_text_update", "AFTER UPDATE OF name, address, city, notes", true, true},
    {"wk_places_text_delete", "AFTER DELETE", true, false},
};

std::string triggerSQL(const Trigger& t) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {} {} ON places BEGIN {}{} END", t.name, t.event,
                     t.remove ? kRemove : "", t.add ? kAdd : "");
}

core::Result<std::set<std::string>> schemaNames(const database::Handle& db) {
  auto rows = db.Query("SELECT name FROM sqlite_master WHERE name LIKE 'wk\\_places\\_text%' ESCAPE '\\'");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::set<std::string> out;
  for (const auto& row : *rows) {
    auto name = row.Get<std::string>(0);
    if (!name) return std::unexpected(std::move(name.error()));
    out.insert(std::move(*name));
  }
  return out;
}

// The table and its triggers, made and filled when any is missing; filled
// again when the index no longer matches the rows it was made from.
core::Result<void> ensureTextTable(const database::Db& db) {
  auto names = schemaNames(db);
  if (!names) return std::unexpected(std::move(names.error()));
  bool whole = names->contains("wk_places_text");
  for (const auto& t : kTriggers) whole = whole && names->contains(std::string(t.name));
  // Reads every place once: a start pays for it, a search never meets a
  // stale index.
  if (whole && db.Exec("INSERT INTO wk_places_text (wk_places_text, rank) VALUES ('integrity-check', 1)")) return {};
  logging::Info("places: filling the text index", {{"whole", whole}});
  return db.Transaction([](database::Tx& tx) -> core::Result<void> {
    if (auto r = tx.Exec(kTextTable); !r) return std::unexpected(std::move(r.error()));
    for (const auto& t : kTriggers) {
      if (auto r = tx.Exec(triggerSQL(t)); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = tx.Exec("INSERT INTO wk_places_text (wk_places_text) VALUES ('rebuild')"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return {};
  });
}

core::Result<std::optional<std::string>> trigramSchema(const database::Handle& db) {
  auto rows = db.Query(
      "SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
      "WHERE e.extname = 'pg_trgm'");
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<std::string>();
  auto schema = (*rows)[0].Get<std::string>(0);
  if (!schema) return std::unexpected(std::move(schema.error()));
  return std::optional<std::string>(std::move(*schema));
}

// pg_trgm is a trusted extension: the database's owner may add it. It lives
// in one schema per database, so the operator class is named with it.
core::Result<void> ensureTrigramIndex(const database::Db& db) {
  auto schema = trigramSchema(db);
  if (schema && !*schema) {
    // Two servers starting at once may both try; the second finds it made.
    auto made = db.Exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
    schema = trigramSchema(db);
    if (made && schema && !*schema) return core::Fail("pg_trgm was made but cannot be found");
    if (!made && schema && !*schema) return std::unexpected(std::move(made.error()));
  }
  if (!schema) return std::unexpected(std::move(schema.error()));
  std::string ops = database::QuoteIdent(**schema) + ".gin_trgm_ops";
  // The expressions are the search's own, so its LIKE can use them.
  auto r = db.Exec(fmt::format(
      "CREATE INDEX IF NOT EXISTS wk_places_text ON places USING gin (LOWER(name) {0}, "
      "LOWER(COALESCE(address, '')) {0}, LOWER(COALESCE(city, '')) {0}, LOWER(COALESCE(notes, '')) {0})",
      ops));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

TextIndex EnsureIndexes(const database::Db& db) {
  if (auto r = db.Exec(kGroupPosition); !r) {
    logging::Error("places: failed to create an index", {{"error", r.error()}});
  }
  if (db.IsPostgres()) {
    if (auto r = ensureTrigramIndex(db); !r) {
      logging::Warn("places: text search runs without the pg_trgm index", {{"error", r.error()}});
    }
    return {};
  }
  if (auto r = ensureTextTable(db); !r) {
    logging::Warn("places: text search runs without its trigram table", {{"error", r.error()}});
    return {};
  }
  return {.trigramTable = true};
}

std::optional<std::string> TrigramPhrase(std::string_view text) {
  std::string out = "\"";
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++chars) {
    size_t n = core::Utf8Length(text, i);
    if (n == 0 || text[i] == '\0') return std::nullopt;
    for (size_t k = i; k < i + n; ++k) {
      if (text[k] == '"') out += '"';  // doubled inside an FTS5 string
      out += text[k];
    }
    i += n;
  }
  if (chars < 3) return std::nullopt;
  out += '"';
  return out;
}

}  // namespace areas::places
