/*
 * Maps trip to-dos and their per-user assignments to tables, and adds the assignee list to a
 * to-do's JSON. Assignees live in their own table and are not a column of trip_todos, so ToJSON
 * appends them by hand after the declared fields.
 */
#include "model/todo.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<TripTodoAssignee>& Describe<TripTodoAssignee>() {
  static const Entity<TripTodoAssignee> e(
      "trip_todo_assignees",
      {
          F(&TripTodoAssignee::TodoID, Col("todo_id", kUuid).PrimaryKey()),
          F(&TripTodoAssignee::UserID, Col("user_id", kUuid).PrimaryKey()),
          F(&TripTodoAssignee::DoneAt, Col("done_at", kTime), kOmit),
          F(&TripTodoAssignee::LastNotifiedAt, Col("last_notified_at", kTime), kHidden),
      },
      {},
      {fk("fk_trip_todos_assignees", "todo_id", "trip_todos"), fk("fk_trip_todo_assignees_user", "user_id", "users")});
  return e;
}

template <>
const Entity<TripTodo>& Describe<TripTodo>() {
  static const Entity<TripTodo> e(
      "trip_todos",
      {
          F(&TripTodo::ID, id()),
          F(&TripTodo::TripID, Col("trip_id", kUuid).NotNull().Index()),
          F(&TripTodo::Title, Col("title", kText).NotNull()),
          F(&TripTodo::CreatedBy, Col("created_by", kUuid).NotNull()),
          F(&TripTodo::DueAt, Col("due_at", kTime), kOmit),
          F(&TripTodo::RemindAt, Col("remind_at", kTime), kOmit),
          F(&TripTodo::RemindIntervalMinutes, Col("remind_interval_minutes", kInt).NotNull().Default("0"),
            "remind_interval_minutes"),
          F(&TripTodo::CreatedAt, Col("created_at", kTime)),
          F(&TripTodo::UpdatedAt, Col("updated_at", kTime)),
      },
      {}, {fk("fk_trip_todos_trip", "trip_id", "trips")});
  return e;
}

// FieldsToJSON writes only the declared columns. Assignees is then added under `assignees`, so an
// empty vector still gives an empty list.
boost::json::object ToJSON(const TripTodo& t) {
  auto out = FieldsToJSON(t);
  out["assignees"] = ToJSONArray(t.Assignees);
  return out;
}

}  // namespace model
