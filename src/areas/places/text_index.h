// The indexes behind the places store's reads, made at start outside the
// migration ledger (names "wk_places_…"), like persistence's read indexes.
//
// Text search stays one query on both engines: LOWER(column) LIKE a pattern
// on name, address, city and notes. What serves it differs:
// - SQLite: an FTS5 table with the trigram tokenizer over those columns
//   (wk_places_text), kept in step with places by triggers. Its matches
//   are a superset of the LIKE matches and only narrow the rows the LIKE
//   then decides on.
// - PostgreSQL: a GIN index of pg_trgm over the same LOWER(…) expressions,
//   which the planner picks for the LIKE itself.
// Either may be missing (no FTS5 in the SQLite library, no right to create
// the extension): that is logged once and searches read the caller's
// places without it, with the same answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

namespace areas::places {

struct TextIndex {
  bool trigramTable = false;  // SQLite: wk_places_text is there and in step
};

// Makes what is missing. On SQLite an absent table or trigger, or an index
// out of step with places (a copy whose row ids changed, a write made
// without the triggers), has the table filled again from places. Never
// fails: what cannot be made is logged.
TextIndex EnsureIndexes(const database::Db& db);

// The FTS5 query that matches every row holding `text` (under the trigram
// tokenizer's case folding), or nullopt where trigrams cannot narrow the
// search: fewer than three characters, a NUL, or bytes that are not UTF-8.
std::optional<std::string> TrigramPhrase(std::string_view text);

}  // namespace areas::places
