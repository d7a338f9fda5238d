// The to-do reminder loop: each pass finds assignees whose to-do reminder
// is due and sends each of them one web push.
//
//   auto loop = service::StartTodoReminders(db, push);   // a pass now, then every minute
//
// Only assignees who still reach the trip are reminded, and only for trips
// that are not deleted. Each reminder is claimed in the database before it
// is sent, so servers sharing one database never send it twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/time.h"
#include "database/database.h"
#include "service/periodic.h"
#include "service/push.h"

namespace service {

// One assignee's reminder as a pass reads it.
struct DueTodoRow {
  std::string TodoID;
  std::string TripID;
  std::string Title;
  std::string TripTitle;
  std::string UserID;
  core::Time RemindAt;
  std::int64_t RemindIntervalMinutes = 0;
  std::optional<core::Time> LastNotifiedAt;
};

// Never reminded yet, or repeating and the interval has passed since the last one.
bool ReminderDue(core::Time now, const DueTodoRow& row);

// The candidate reminders at `now`: due, not ticked, of live trips and of
// active users who still have access to the trip.
core::Result<std::vector<DueTodoRow>> DueReminders(const database::Handle& db, core::Time now);

// One pass at `now`.
void RunTodoReminderRound(const database::Db& db, const PushService& push, core::Time now);

// The index the pass's query runs on; made at start, idempotent.
core::Result<void> EnsureReminderIndex(const database::Handle& db);

class TodoReminderLoop {
 public:
  TodoReminderLoop(database::Db db, const PushService& push, core::Clock now, std::chrono::milliseconds every);
  // Stops the loop after the pass in progress.
  ~TodoReminderLoop() = default;
  TodoReminderLoop(const TodoReminderLoop&) = delete;
  TodoReminderLoop& operator=(const TodoReminderLoop&) = delete;

  static constexpr std::chrono::seconds kInterval{60};

 private:
  void pass();

  database::Db db_;
  const PushService& push_;
  core::Clock now_;
  bool indexed_ = false;
  Periodic loop_;  // last: stopped before the rest goes
};

// Starts the loop: a pass at once, then one every `every`; passes never overlap.
std::unique_ptr<TodoReminderLoop> StartTodoReminders(database::Db db, const PushService& push,
                                                     core::Clock now = core::SystemNow,
                                                     std::chrono::milliseconds every = TodoReminderLoop::kInterval);

}  // namespace service
