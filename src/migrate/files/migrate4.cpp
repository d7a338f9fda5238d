// Default group for content from before groups existed: every trip, place
// and album without a group goes to the oldest admin's "My Group", and every
// active member joins it. Without an admin there is no owner yet, so the
// migration waits for a later start.
#include <fmt/format.h>

#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"
#include "migrate/runner.h"

namespace migrate::files {
namespace {

// The same list drives both the orphan count and the final assignment, so the early exit and the
// update always cover the same tables.
constexpr const char* kOrphanTables[] = {"trips", "places", "albums"};

// Sums the NULL-group rows of each table; the first failing count returns its error instead of a
// partial total.
core::Result<std::int64_t> orphanCount(const database::Handle& tx) {
  std::int64_t total = 0;
  for (const char* table : kOrphanTables) {
    auto n = countOf(tx, fmt::format("SELECT COUNT(*) FROM {} WHERE group_id IS NULL", table));
    if (!n) return n;
    total += *n;
  }
  return total;
}

// The id in the first row, or nullopt when there is no row.
core::Result<std::optional<std::string>> firstID(const database::Handle& tx, std::string_view sql,
                                                 database::Params params) {
  // A missing row is turned into nullopt so callers can tell "not found" from a real error, which
  // passes through unchanged.
  auto row = tx.QueryOne(sql, params);
  if (!row && row.error().Is(database::kNoRows)) return std::nullopt;
  if (!row) return std::unexpected(std::move(row.error()));
  auto id = row->Get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<std::string>(std::move(*id));
}

}  // namespace

// Steps run in this order: count orphans, find the owner, find or create the group, make sure the
// owner is a member, add the other users, then assign the orphans. Each insert is preceded by a
// lookup, so a rerun reuses the group and memberships instead of duplicating them.
core::Result<void> Migrate4(const database::Handle& tx) {
  auto orphans = orphanCount(tx);
  if (!orphans) return std::unexpected(std::move(orphans.error()));
  // With nothing orphaned, no admin is needed and no group is created, so a fresh database applies
  // this at once.
  if (*orphans == 0) return {};

  // The oldest admin by created_at, with no deleted_at filter, so a soft-deleted admin can still
  // become the owner.
  auto ownerRow = tx.QueryOne("SELECT id FROM users WHERE role = 'admin' ORDER BY created_at LIMIT 1");
  // owner holds either the id or the query error, including "no rows". Any failure defers the
  // migration rather than failing the start.
  auto owner = ownerRow ? ownerRow->Get<std::string>(0) : core::Result<std::string>(std::unexpected(ownerRow.error()));
  if (!owner) {
    logging::Warn("group container migration deferred: no admin user yet", {{"error", owner.error()}});
    // The test shows the runner logging this as deferred, leaving id 4 out of the ledger and still
    // applying the later migrations.
    return std::unexpected(Deferred("no admin user yet"));
  }

  const database::Value ownerParams[] = {*owner};
  // Reuses an existing "My Group" of this owner, matched on creator and name.
  auto group = firstID(tx, "SELECT id FROM \"groups\" WHERE created_by = ? AND name = 'My Group' LIMIT 1", ownerParams);
  if (!group) return core::Wrapped("look up default group", std::move(group.error()));
  std::string groupID;
  if (*group) {
    groupID = **group;
  } else {
    groupID = newID();
    auto r = tx.Exec("INSERT INTO \"groups\" (id, name, created_by) VALUES (?, 'My Group', ?)", groupID, *owner);
    if (!r) return core::Wrapped("create default group", std::move(r.error()));
  }

  const database::Value memberParams[] = {groupID, *owner};
  auto membership =
      firstID(tx, "SELECT id FROM group_members WHERE group_id = ? AND user_id = ? LIMIT 1", memberParams);
  if (!membership) return core::Wrapped("look up group owner", std::move(membership.error()));
  if (!*membership) {
    auto r = tx.Exec("INSERT INTO group_members (id, group_id, user_id, role) VALUES (?, ?, ?, 'owner')", newID(),
                     groupID, *owner);
    if (!r) return core::Wrapped("seed group owner", std::move(r.error()));
  }

  // Only active, non-guest users other than the owner who are not yet members are added. The ORDER
  // BY fixes the insert order.
  auto users = tx.Query(
      "SELECT id FROM users WHERE is_guest = ? AND is_active = ? AND id != ? AND id NOT IN "
      "(SELECT user_id FROM group_members WHERE group_id = ?) ORDER BY created_at, id",
      false, true, *owner, groupID);
  if (!users) return core::Wrapped("read existing users", std::move(users.error()));
  for (database::Row row : *users) {
    auto userID = row.Get<std::string>(0);
    if (!userID) return core::Wrapped("read existing users", std::move(userID.error()));
    auto r = tx.Exec("INSERT INTO group_members (id, group_id, user_id, role) VALUES (?, ?, ?, 'member')", newID(),
                     groupID, *userID);
    if (!r) return core::Wrapped(fmt::format("add {} to the default group", *userID), std::move(r.error()));
  }

  // The table name is formatted into the SQL only from the fixed kOrphanTables list.
  for (const char* table : kOrphanTables) {
    auto r = tx.Exec(fmt::format("UPDATE {} SET group_id = ? WHERE group_id IS NULL", table), groupID);
    if (!r) return core::Wrapped(fmt::format("assign orphaned {}", table), std::move(r.error()));
  }
  logging::Info("group container migration: assigned orphaned content to default group",
                {{"group_id", groupID}, {"owner_user_id", *owner}});
  return {};
}

}  // namespace migrate::files
