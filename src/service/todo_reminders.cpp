#include "service/todo_reminders.h"

#include <vector>

#include "logging/logger.h"
#include "service/todo_assignees.h"

namespace service {
namespace {

// The assignee key columns are text while the ids they name are uuid on
// PostgreSQL, hence the casts. One-shot reminders that have fired are
// filtered here, so a pass reads only what may still be due; the interval
// of repeating ones is checked by ReminderDue.
constexpr const char* kDueSql =
    "SELECT t.id AS todo_id, t.trip_id, t.title, tr.title AS trip_title, a.user_id, t.remind_at,"
    " t.remind_interval_minutes, a.last_notified_at"
    " FROM trip_todos t"
    " JOIN trip_todo_assignees a ON a.todo_id = CAST(t.id AS TEXT)"
    " JOIN trips tr ON tr.id = t.trip_id"
    " JOIN users u ON CAST(u.id AS TEXT) = a.user_id"
    " WHERE t.remind_at IS NOT NULL AND t.remind_at <= ? AND a.done_at IS NULL"
    " AND (a.last_notified_at IS NULL OR t.remind_interval_minutes > 0)"
    " AND tr.deleted_at IS NULL AND u.deleted_at IS NULL AND u.is_active = ?"
    " AND (EXISTS (SELECT 1 FROM trip_members m WHERE m.trip_id = tr.id AND m.user_id = u.id)"
    " OR (tr.group_id IS NOT NULL"
    " AND EXISTS (SELECT 1 FROM group_members g WHERE g.group_id = tr.group_id AND g.user_id = u.id)))"
    " ORDER BY t.remind_at, t.id, a.user_id";

constexpr std::string_view kAlarmClock = "\u23f0 ";

}  // namespace

// For example, with interval 30 and the last reminder at 08:00, a pass at 08:29 gives false and
// one at 08:30 gives true.
bool ReminderDue(core::Time now, const DueTodoRow& row) {
  if (!row.LastNotifiedAt) return true;
  // A one-shot that was reminded once is never due again.
  if (row.RemindIntervalMinutes <= 0) return false;
  return now.instant - row.LastNotifiedAt->instant >= std::chrono::minutes(row.RemindIntervalMinutes);
}

core::Result<void> EnsureReminderIndex(const database::Handle& db) {
  auto r = db.Exec("CREATE INDEX IF NOT EXISTS idx_trip_todos_remind_at_due ON trip_todos (remind_at)");
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

core::Result<std::vector<DueTodoRow>> DueReminders(const database::Handle& db, core::Time now) {
  // Binds now in UTC and true for is_active, in placeholder order.
  auto rows = db.Query(kDueSql, now.Utc(), true);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<DueTodoRow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    DueTodoRow r;
    // The targets follow the SELECT's column order; changing one means changing both.
    if (auto ok = row.Scan(r.TodoID, r.TripID, r.Title, r.TripTitle, r.UserID, r.RemindAt, r.RemindIntervalMinutes,
                           r.LastNotifiedAt);
        !ok) {
      // One row that fails to scan fails the whole read.
      return std::unexpected(std::move(ok.error()));
    }
    out.push_back(std::move(r));
  }
  return out;
}

void RunTodoReminderRound(const database::Db& db, const PushService& push, core::Time now) {
  // UTC so the text comparison SQLite makes in the query matches the stored UTC times.
  now = now.Utc();
  auto due = DueReminders(db, now);
  if (!due) {
    logging::Warn("todoreminder: query failed", {{"error", due.error()}});
    return;
  }
  for (const auto& row : *due) {
    // Repeating reminders come back from every query; those still inside their interval are
    // skipped here.
    if (!ReminderDue(now, row)) continue;
    std::optional<core::Time> repeatAfter;
    if (row.RemindIntervalMinutes > 0) {
      // The claim succeeds when the last reminder was at or before now minus the interval: with
      // interval 30 at 09:00, a last stamp of 08:30 qualifies and 08:31 does not.
      repeatAfter = core::Time{now.instant - std::chrono::minutes(row.RemindIntervalMinutes), 0};
    }
    // Claimed in the database before it is sent, so servers sharing one
    // database never send it twice.
    auto claimed = ClaimTodoReminder(db, row.TodoID, row.UserID, now, repeatAfter);
    if (!claimed) {
      logging::Warn("todoreminder: failed to stamp last_notified_at", {{"error", claimed.error()}});
      continue;
    }
    if (!*claimed) continue;  // ticked meanwhile, or another server sent it
    // The title gets the kAlarmClock prefix, the body is the trip's title, and the url opens the
    // trip's to-do list.
    push.SendToUser(row.UserID, std::string(kAlarmClock) + row.Title, row.TripTitle,
                    "/trips/" + row.TripID + "/todos");
  }
}

TodoReminderLoop::TodoReminderLoop(database::Db db, const PushService& push, core::Clock now,
                                   std::chrono::milliseconds every)
    : db_(std::move(db)), push_(push), now_(std::move(now)), loop_(every, [this](std::stop_token) { pass(); }) {}

void TodoReminderLoop::pass() {
  // Set before the attempt, so a failed index creation is logged once and not retried on later
  // passes.
  if (!indexed_) {
    indexed_ = true;
    if (auto r = EnsureReminderIndex(db_); !r) {
      logging::Warn("todoreminder: failed to create the remind_at index", {{"error", r.error()}});
    }
  }
  RunTodoReminderRound(db_, push_, core::Time::FromSystem(now_()));
}

std::unique_ptr<TodoReminderLoop> StartTodoReminders(database::Db db, const PushService& push, core::Clock now,
                                                     std::chrono::milliseconds every) {
  return std::make_unique<TodoReminderLoop>(std::move(db), push, std::move(now), every);
}

}  // namespace service
