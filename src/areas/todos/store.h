// The to-do list's SQL: the trip_todos table is written only here; to-dos
// of a trip with their assignees. Assignee rows are written by
// service/todo_assignees.h.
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

// Inserts the to-do (its ID and created_at filled in).
core::Result<void> CreateTodo(const database::Handle& db, model::TripTodo& todo);

// Sets the given columns of the to-do.
core::Result<void> UpdateTodo(const database::Handle& db, std::string_view todoID, const model::Assignments& changes);

// Deletes the to-do and its assignee rows, only when it belongs to the trip.
core::Result<void> DeleteTodo(const database::Handle& db, std::string_view tripID, std::string_view todoID);

}  // namespace areas::todos
