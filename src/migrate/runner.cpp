/*
 * Applies registered migrations to a database and records each one in the schema_migrations
 * ledger. Run first syncs the ledger table to its current definition. It then rejects a ledger
 * whose top id exceeds every registered one, reads which ids are recorded, and orders the versions
 * through order. Each unrecorded version then runs in its own transaction together with its ledger
 * insert, so a failing or deferred migration leaves neither its work nor its row behind.
 */
#include "migrate/runner.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "core/time.h"
#include "logging/logger.h"
#include "model/schema.h"

namespace migrate {
namespace {

// The ledger's row: id, name (for people, never read back), applied_at in UTC.
const model::TableDef& ledger() {
  // A function-local static, so the definition is built once and the one-element span handed to
  // model::Sync points at storage that outlives the call.
  static const model::TableDef table{
      "schema_migrations",
      {model::Col("id", model::Kind::Int).PrimaryKey(), model::Col("name", model::Kind::Text),
       model::Col("applied_at", model::Kind::Time)}};
  return table;
}

core::Result<std::set<std::int64_t>> appliedIDs(const database::Handle& db) {
  auto rows = db.Query("SELECT id FROM schema_migrations");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::set<std::int64_t> ids;
  for (database::Row row : *rows) {
    auto id = row.Get<std::int64_t>(0);
    // An id that cannot be read as an integer fails the whole read, so a ledger of another shape
    // stops the start before any migration runs.
    if (!id) return std::unexpected(std::move(id.error()));
    ids.insert(*id);
  }
  return ids;
}

std::string idList(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, " ")); }

}  // namespace

core::Error Deferred(std::string reason) { return core::Error::Of(kDeferred, std::move(reason)); }

core::Result<std::vector<Version>> order(const std::vector<Version>& versions) {
  std::set<std::int64_t> known;
  // Duplicates are checked in a pass of their own before dependencies, so a list with both faults
  // reports the duplicate.
  for (const Version& v : versions) {
    if (!known.insert(v.ID).second) return core::Fail(fmt::format("two migrations share id {}", v.ID));
  }
  for (const Version& v : versions) {
    for (std::int64_t dep : v.DependsOn) {
      if (!known.contains(dep)) {
        return core::Fail(fmt::format("migration {} depends on {}, which does not exist", v.ID, dep));
      }
    }
  }

  // Pointers into versions avoid copying a Version until it is placed; they stay valid because
  // versions is never modified here.
  std::vector<const Version*> remaining;
  for (const Version& v : versions) remaining.push_back(&v);
  std::set<std::int64_t> placed;
  std::vector<Version> out;
  out.reserve(versions.size());
  while (!remaining.empty()) {
    std::vector<const Version*> wave, rest;
    for (const Version* v : remaining) {
      bool ready =
          std::all_of(v->DependsOn.begin(), v->DependsOn.end(), [&](std::int64_t dep) { return placed.contains(dep); });
      (ready ? wave : rest).push_back(v);
    }
    // No remaining version is ready, so every one left is in a cycle or waits on one. All of their
    // ids are reported, ascending: with 10 and 11 needing each other and 12 needing 11, the text
    // ends in [10 11 12].
    if (wave.empty()) {
      std::vector<std::int64_t> ids;
      for (const Version* v : rest) ids.push_back(v->ID);
      std::sort(ids.begin(), ids.end());
      return core::Fail(fmt::format("migrations depend on each other in a cycle: {}", idList(ids)));
    }
    std::sort(wave.begin(), wave.end(), [](const Version* a, const Version* b) { return a->ID < b->ID; });
    for (const Version* v : wave) {
      placed.insert(v->ID);
      out.push_back(*v);
    }
    remaining = std::move(rest);
  }
  return out;
}

core::Result<void> guardNewerDatabase(const database::Handle& db, const std::vector<Version>& versions) {
  // COALESCE turns an empty ledger into 0, which no registered maximum is below, so a fresh
  // database always passes.
  auto row = db.QueryOne("SELECT COALESCE(MAX(id), 0) FROM schema_migrations");
  if (!row) return core::Wrapped("read migration ledger", std::move(row.error()));
  auto newest = row->Get<std::int64_t>(0);
  if (!newest) return core::Wrapped("read migration ledger", std::move(newest.error()));
  std::int64_t known = 0;
  for (const Version& v : versions) known = std::max(known, v.ID);
  if (*newest > known) {
    return core::Fail(fmt::format(
        "this data directory was last used by a newer version of Wanderkin (its schema is at migration {}, this "
        "build knows up to {}) \u2014 install the newer version again, or point DATA_DIR at a different directory",
        *newest, known));
  }
  return {};
}

core::Result<void> Run(const database::Handle& db, const std::vector<Version>& versions) {
  // Sync runs first so the queries below find the table, and so a ledger holding only id gains the
  // name and applied_at columns that the insert needs.
  if (auto r = model::Sync(db, {&ledger(), 1}); !r)
    return core::Wrapped("create migration ledger", std::move(r.error()));
  if (auto r = guardNewerDatabase(db, versions); !r) return r;
  auto applied = appliedIDs(db);
  if (!applied) return core::Wrapped("read migration ledger", std::move(applied.error()));
  auto ordered = order(versions);
  if (!ordered) return std::unexpected(std::move(ordered.error()));

  for (const Version& v : *ordered) {
    // Skipping by recorded id rather than by position lets a version deferred on an earlier start
    // run in its turn, even though later ids are already recorded.
    if (applied->contains(v.ID)) continue;
    auto r = db.Transaction([&](database::Tx& tx) -> core::Result<void> {
      if (!v.Func) return core::Fail("no migration function");
      // A failing migration returns before the ledger insert, and an error from the transaction
      // callback rolls back whatever the migration already wrote.
      if (auto up = v.Func(tx); !up) return up;
      auto rec = tx.Exec("INSERT INTO schema_migrations (id, name, applied_at) VALUES (?, ?, ?)", v.ID, v.Name,
                         core::Time::Now());
      if (!rec) return std::unexpected(std::move(rec.error()));
      return {};
    });
    // Is looks through the whole wrap chain, so an error wrapped around Deferred still defers. The
    // loop then goes on to later versions, including any that depend on the deferred one.
    if (!r && r.error().Is(kDeferred)) {
      logging::Info("migration deferred to a later boot", {{"id", v.ID}, {"name", v.Name}});
      continue;
    }
    if (!r) return core::Wrapped(fmt::format("migration {} ({})", v.ID, v.Name), std::move(r.error()));
    logging::Info("migration applied", {{"id", v.ID}, {"name", v.Name}});
  }
  return {};
}

}  // namespace migrate
