// The trip_todo_assignees table: every write to it goes through here (the
// to-do endpoints, and the reminder pass that stamps last_notified_at).
//
// Times are written in UTC: SQLite compares stored times as text, and the
// reminder pass selects due reminders with `remind_at <= now`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace service {

// Adds assignee rows for `users` (the to-do is new); one already there is kept.
core::Result<void> AddTodoAssignees(const database::Handle& db, std::string_view todoID,
                                    const std::vector<std::string>& users);

// Makes the assignee set exactly `users`: rows of others are removed, new
// users are added; those who stay keep their done and reminded stamps.
core::Result<void> SetTodoAssignees(const database::Handle& db, std::string_view todoID,
                                    const std::vector<std::string>& users);

// Ticks (done_at = now) or unticks the user's row. Ticking a to-do one is
// not assigned to adds oneself, ticked; unticking it changes nothing.
core::Result<void> SetTodoDone(const database::Handle& db, std::string_view todoID, std::string_view userID, bool done,
                               core::Time now);

// Removes every assignee row of the to-do.
core::Result<void> DeleteTodoAssignees(const database::Handle& db, std::string_view todoID);

// Takes the user's reminder of the to-do for this server: stamps
// last_notified_at = now only while the row is not ticked and was never
// reminded, or last reminded at or before `repeatAfter`. Answers whether
// it took it (false: ticked meanwhile, or another server sent it).
core::Result<bool> ClaimTodoReminder(const database::Handle& db, std::string_view todoID, std::string_view userID,
                                     core::Time now, std::optional<core::Time> repeatAfter);

}  // namespace service
