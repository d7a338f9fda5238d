/*
 * Writes a to-do's assignee rows with a few SQL statements: an insert that skips existing pairs, a
 * replace that deletes the others and re-adds, an upsert for ticking, and a conditional UPDATE
 * that claims a reminder. Each function returns the first database error it meets and retries
 * nothing.
 */
#include "service/todo_assignees.h"

#include "database/sql.h"

namespace service {
namespace {

const std::string& insertSql() {
  static const std::string sql = database::InsertSql("trip_todo_assignees", {"todo_id", "user_id"}, 1,
                                                     database::OnConflict::Ignore());
  return sql;
}

// An upsert: a new pair is inserted already ticked, while an existing one only has done_at
// replaced.
const std::string& tickSql() {
  static const std::string sql = database::InsertSql("trip_todo_assignees", {"todo_id", "user_id", "done_at"}, 1,
                                                     database::OnConflict::Update({"todo_id", "user_id"}, {"done_at"}));
  return sql;
}

// Succeeds only while the reminder is still due, so a second server (or a
// tick in between) finds nothing left to send.
constexpr const char* kClaimSql =
    "UPDATE trip_todo_assignees SET last_notified_at = ?"
    " WHERE todo_id = ? AND user_id = ? AND done_at IS NULL"
    " AND (last_notified_at IS NULL OR last_notified_at <= ?)";

}  // namespace

core::Result<void> AddTodoAssignees(const database::Handle& db, std::string_view todoID,
                                    const std::vector<std::string>& users) {
  for (const auto& u : users) {
    // Stops at the first failing insert; rows already inserted are not undone here.
    if (auto r = db.Exec(insertSql(), todoID, u); !r) return core::Fail(std::move(r.error()));
  }
  return {};
}

core::Result<void> SetTodoAssignees(const database::Handle& db, std::string_view todoID,
                                    const std::vector<std::string>& users) {
  // "NOT IN (NULL)" would keep every row, so an empty set is said plainly.
  auto removed = users.empty() ? db.Exec("DELETE FROM trip_todo_assignees WHERE todo_id = ?", todoID)
                               : db.Exec("DELETE FROM trip_todo_assignees WHERE todo_id = ? AND user_id NOT IN ?",
                                         todoID, database::ListOf(users));
  if (!removed) return core::Fail(std::move(removed.error()));
  // Survivors hit the ignored conflict, so only new users gain rows.
  return AddTodoAssignees(db, todoID, users);
}

core::Result<void> SetTodoDone(const database::Handle& db, std::string_view todoID, std::string_view userID, bool done,
                               core::Time now) {
  // Unticking a pair that has no row updates nothing and still succeeds.
  auto r = done ? db.Exec(tickSql(), todoID, userID, now.Utc())
                : db.Exec("UPDATE trip_todo_assignees SET done_at = NULL WHERE todo_id = ? AND user_id = ?", todoID,
                          userID);
  if (!r) return core::Fail(std::move(r.error()));
  return {};
}

core::Result<void> DeleteTodoAssignees(const database::Handle& db, std::string_view todoID) {
  if (auto r = db.Exec("DELETE FROM trip_todo_assignees WHERE todo_id = ?", todoID); !r) {
    return core::Fail(std::move(r.error()));
  }
  return {};
}

core::Result<bool> ClaimTodoReminder(const database::Handle& db, std::string_view todoID, std::string_view userID,
                                     core::Time now, std::optional<core::Time> repeatAfter) {
  // With repeatAfter empty the bound is NULL, so `last_notified_at <= ?` is never true and only a
  // never-reminded row can be claimed.
  auto claimed = db.Exec(kClaimSql, now, todoID, userID, repeatAfter);
  if (!claimed) return core::Fail(std::move(claimed.error()));
  // The count Exec reports is zero when a tick or another server changed the row first.
  return *claimed > 0;
}

}  // namespace service
