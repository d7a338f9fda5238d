// Trip to-dos and who they are assigned to.
// Declared once in todo.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/types.h"

namespace model {

struct TripTodoAssignee {
  std::string TodoID;
  std::string UserID;
  OptTime DoneAt;
  OptTime LastNotifiedAt;  // hidden
};

struct TripTodo {
  std::string ID;
  std::string TripID;
  std::string Title;
  std::string CreatedBy;
  OptTime DueAt;
  OptTime RemindAt;
  std::int64_t RemindIntervalMinutes = 0;
  Time CreatedAt;
  Time UpdatedAt;

  std::vector<TripTodoAssignee> Assignees;  // JSON `assignees`; not a column
};

template <> const Entity<TripTodoAssignee>& Describe<TripTodoAssignee>();
template <> const Entity<TripTodo>& Describe<TripTodo>();

// JSON with `assignees` (always a list).
boost::json::object ToJSON(const TripTodo& t);

}  // namespace model
