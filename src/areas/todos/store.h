// The to-do list's SQL: to-dos of a trip with their assignees, the
// assignee set, ticking.
//
// Times are written in UTC: SQLite compares stored times as text, and the
// reminder pass selects due reminders with `remind_at <= now`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::todos {

struct Assignee {
  std::string userID;
  std::string name;  // the user's name, or his e-mail when the name is empty
  std::optional<core::Time> doneAt;
};

struct Todo {
  model::TripTodo todo;
  std::vector<Assignee> assignees;
};

// The answer form: id, trip_id, title, created_by, due_at, remind_at
// (both left out when null), remind_interval_minutes, created_at, assignees.
boost::json::object TodoJSON(const Todo& t);

// The to-dos of a trip in creation order, or the one with `todoID`; each
// with its assignees.
core::Result<std::vector<Todo>> LoadTodos(const database::Handle& db, std::string_view tripID,
                                          std::optional<std::string_view> todoID = std::nullopt);

// Whether the trip has a to-do with this id.
core::Result<bool> TodoExists(const database::Handle& db, std::string_view tripID, std::string_view todoID);

// The users among `ids` with a trip_members row of the trip (group members
// alone are not eligible), each once.
core::Result<std::vector<std::string>> ValidAssignees(const database::Handle& db, std::string_view tripID,
                                                      const std::vector<std::string>& ids);

// Makes the assignee set exactly `users`: rows of others are removed, new
// users are added; those who stay keep their done and reminded stamps.
core::Result<void> SetAssignees(const database::Handle& db, std::string_view todoID,
                                const std::vector<std::string>& users);

// Adds assignee rows for `users` (the to-do is new).
core::Result<void> AddAssignees(const database::Handle& db, std::string_view todoID,
                                const std::vector<std::string>& users);

// Ticks (done_at = now) or unticks the caller's row. Ticking a to-do one is
// not assigned to adds oneself, ticked; unticking it changes nothing.
core::Result<void> SetDone(const database::Handle& db, std::string_view todoID, std::string_view userID, bool done,
                           core::Time now);

// Deletes the to-do and its assignee rows, only when it belongs to the trip.
core::Result<void> DeleteTodo(const database::Handle& db, std::string_view tripID, std::string_view todoID);

}  // namespace areas::todos
