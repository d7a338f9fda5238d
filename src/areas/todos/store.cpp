#include "areas/todos/store.h"

#include <boost/json/array.hpp>

#include <map>
#include <set>

#include "service/todo_assignees.h"

namespace areas::todos {
namespace {

// The assignee keys are text columns while user and to-do ids are uuid on
// PostgreSQL, hence the casts.
constexpr const char* kAssigneesSql =
    "SELECT a.todo_id, a.user_id, u.name, u.email, a.done_at FROM trip_todo_assignees a"
    " LEFT JOIN users u ON CAST(u.id AS TEXT) = a.user_id WHERE a.todo_id IN ?";

}  // namespace

boost::json::object TodoJSON(const Todo& t) {
  const auto& d = t.todo;
  boost::json::object o;
  o["id"] = d.ID;
  o["trip_id"] = d.TripID;
  o["title"] = d.Title;
  o["created_by"] = d.CreatedBy;
  // Unset due and reminder times are left out of the object rather than sent as null.
  if (d.DueAt) o["due_at"] = core::FormatRfc3339(*d.DueAt);
  if (d.RemindAt) o["remind_at"] = core::FormatRfc3339(*d.RemindAt);
  o["remind_interval_minutes"] = d.RemindIntervalMinutes;
  o["created_at"] = core::FormatRfc3339(d.CreatedAt);
  boost::json::array assignees;
  for (const auto& a : t.assignees) {
    boost::json::object ao{{"user_id", a.userID}, {"name", a.name}};
    if (a.doneAt) ao["done_at"] = core::FormatRfc3339(*a.doneAt);
    assignees.push_back(std::move(ao));
  }
  o["assignees"] = std::move(assignees);
  return o;
}

core::Result<std::vector<Todo>> LoadTodos(const database::Handle& db, std::string_view tripID,
                                          std::optional<std::string_view> todoID) {
  // With an id, the trip id is still matched, so a to-do of another trip is not found. Without
  // one, rows come in creation order, with ties broken by id.
  auto todos = todoID ? model::Find<model::TripTodo>(db, "id = ? AND trip_id = ?", {*todoID, tripID})
                      : model::Find<model::TripTodo>(db, "trip_id = ?", {tripID}, "ORDER BY created_at, id");
  if (!todos) return std::unexpected(std::move(todos.error()));
  std::vector<Todo> out;
  // Maps each to-do id to its position in out, so assignee rows can be attached to the right
  // entry.
  std::map<std::string, size_t, std::less<>> index;
  database::List ids;
  for (auto& t : *todos) {
    index.emplace(t.ID, out.size());
    ids.items.emplace_back(t.ID);
    out.push_back({std::move(t), {}});
  }
  // No to-dos means no assignee query, which also avoids an empty IN list.
  if (out.empty()) return out;

  auto rows = db.Query(kAssigneesSql, std::move(ids));
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    std::string todo;
    Assignee a;
    std::optional<std::string> name, email;
    if (auto ok = row.Scan(todo, a.userID, name, email, a.doneAt); !ok) return std::unexpected(std::move(ok.error()));
    // The display name falls back to the email when the name is null or empty; a missing user
    // leaves both null and gives an empty name.
    a.name = name && !name->empty() ? *name : email.value_or("");
    // Rows whose to-do is not in index are skipped.
    if (auto it = index.find(todo); it != index.end()) out[it->second].assignees.push_back(std::move(a));
  }
  return out;
}

core::Result<bool> TodoExists(const database::Handle& db, std::string_view tripID, std::string_view todoID) {
  auto n = model::Count<model::TripTodo>(db, "id = ? AND trip_id = ?", {todoID, tripID});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

core::Result<std::vector<std::string>> ValidAssignees(const database::Handle& db, std::string_view tripID,
                                                      const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  // Empty input returns at once without a query.
  if (ids.empty()) return out;
  // DISTINCT drops duplicate ids, and ids of non-members are left out. The result follows the
  // database's row order, not the input's.
  auto rows = db.Query("SELECT DISTINCT user_id FROM trip_members WHERE trip_id = ? AND user_id IN ?", tripID,
                       database::ListOf(ids));
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    auto id = row.Get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(std::move(*id));
  }
  return out;
}

core::Result<void> CreateTodo(const database::Handle& db, model::TripTodo& todo) { return model::Create(db, todo); }

core::Result<void> UpdateTodo(const database::Handle& db, std::string_view todoID, const model::Assignments& changes) {
  model::TripTodo todo;
  // Only the id is set, to target the row; whatever value UpdateColumns returns on success is
  // ignored.
  todo.ID = std::string(todoID);
  auto n = model::UpdateColumns(db, todo, changes);
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

core::Result<void> DeleteTodo(const database::Handle& db, std::string_view tripID, std::string_view todoID) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto exists = TodoExists(tx, tripID, todoID);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // A to-do that is missing or belongs to another trip is a no-op success.
    if (!*exists) return {};
    // Assignees go first, so none is left pointing at a deleted to-do.
    if (auto r = service::DeleteTodoAssignees(tx, todoID); !r) return r;
    if (auto r = tx.Exec("DELETE FROM trip_todos WHERE id = ? AND trip_id = ?", todoID, tripID); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return {};
  });
}

}  // namespace areas::todos
