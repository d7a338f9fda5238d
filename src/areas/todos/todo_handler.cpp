/*
 * Serves a trip's to-do endpoints. Every handler first reads the trip id from the path and passes
 * the caller through the trip access check; create, update and delete need edit rights, while
 * listing and ticking do not. Create and Update parse the body through parseTodoBody and the times
 * through parseRemindAt. They then write the to-do and its assignees inside one database
 * transaction. After each write, answerTodo reads the to-do back from the store, so a written
 * to-do is answered in the same form as a listed one. Check stamps ticks with a time taken from
 * the injected clock rather than the system clock.
 */
#include "areas/todos/todo_handler.h"

#include <boost/json/array.hpp>

#include "areas/common/fields.h"
#include "areas/todos/store.h"
#include "core/text.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/todo_assignees.h"

namespace areas::todos {
namespace {

// These messages serve both as the error of a malformed path id (through IDParam) and as the
// answer for an unknown one, so a bad id and a missing one look the same to the client.
constexpr std::string_view kTripNotFound = "trip not found";
constexpr std::string_view kTodoNotFound = "todo not found";

// A reminder or due time: absent, null or blank is none; anything else must
// be an RFC 3339 date-time with a zone, kept as its instant in UTC.
std::optional<std::optional<core::Time>> parseRemindAt(const std::optional<std::string>& text) {
  // The outer optional is the parse outcome, where nullopt means bad text and the caller answers
  // 400. The inner optional is the value: an engaged outer holding an empty inner means "no time",
  // which clears the column on update.
  if (!text) return std::optional<core::Time>();
  std::string_view t = core::TrimSpace(*text);
  if (t.empty()) return std::optional<core::Time>();
  auto parsed = core::ParseRfc3339(t);
  // A date-time without a zone, such as "2025-01-01T10:00:00", or a plain date like "2025-01-01",
  // fails here.
  if (!parsed) return std::nullopt;
  // Normalised to UTC for the text comparison done by the reminder pass. For example,
  // "2025-01-01T10:00:00+02:00" is kept as 2025-01-01T08:00:00Z.
  return std::optional<core::Time>(parsed->Utc());
}

// `assignee_ids`: absent or null is nullopt; anything but an array of
// strings spoils the body. Ids that are not ids can name no member.
std::optional<std::vector<std::string>> assigneeIDs(BodyFields& f) {
  // Read raw because no typed getter of BodyFields is used for arrays here.
  const boost::json::value* raw = f.Raw("assignee_ids");
  if (!raw || raw->is_null()) return std::nullopt;
  std::vector<std::string> ids;
  if (!raw->is_array()) {
    // Spoiling makes f.Check fail in parseTodoBody, so the partial list returned here is never
    // used.
    f.Spoil();
    return ids;
  }
  for (const auto& v : raw->get_array()) {
    if (!v.is_string()) {
      f.Spoil();
      return ids;
    }
    // Strings that are not ids are dropped silently instead of refusing the body. Duplicates
    // survive this step and are removed by ValidAssignees.
    if (IsID(v.get_string())) ids.emplace_back(v.get_string());
  }
  return ids;
}

// The members among the named users; the caller alone when none is one.
core::Result<std::vector<std::string>> assignees(const database::Handle& db, std::string_view tripID,
                                                 const std::vector<std::string>& ids, const std::string& caller) {
  auto valid = ValidAssignees(db, tripID, ids);
  if (!valid) return valid;
  // When no named user is a member of the trip (including an empty list), the caller becomes the
  // only assignee, so this function never returns an empty list.
  if (valid->empty()) valid->push_back(caller);
  return valid;
}

core::Result<void> answerTodo(http::Context& c, const database::Handle& db, std::string_view tripID,
                              std::string_view todoID, int status) {
  // Reading the to-do back gives the reply the assignee names and done stamps. A to-do gone
  // between the write and this read answers 404.
  auto loaded = LoadTodos(db, tripID, todoID);
  if (!loaded) return core::HttpFail(500, "failed to load todo", std::move(loaded.error()));
  if (loaded->empty()) return core::HttpFail(404, std::string(kTodoNotFound));
  return c.JSON(status, TodoJSON(loaded->front()));
}

// The fields of a to-do body, each absent when not given.
struct TodoBody {
  std::optional<std::string> title, remindAt, dueAt;
  std::optional<std::int64_t> interval;
  std::optional<std::vector<std::string>> ids;
};

core::Result<TodoBody> parseTodoBody(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  // Every field is read before f.Check, so a wrong type in any field (a numeric title, a
  // fractional interval, a non-array assignee_ids) refuses the whole body before any value is
  // used.
  BodyFields f(*body);
  TodoBody b{f.String("title", Text::Line), f.String("remind_at"), f.String("due_at"), f.Int("remind_interval_minutes"),
             assigneeIDs(f)};
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  return b;
}

// The trip and to-do named by the path, after the trip access check; 404
// when the to-do is not one of the trip's.
core::Result<std::pair<std::string, std::string>> findTodo(const http::Context& c, const database::Db& db,
                                                           bool needEdit) {
  // The trip access check runs before the to-do id is looked at, so a caller without access to the
  // trip gets "trip not found" whatever the to-do id is.
  auto tripID = IDParam(c, "id", kTripNotFound);
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db, *tripID, needEdit); !r) return std::unexpected(std::move(r.error()));
  auto todoID = IDParam(c, "todoId", kTodoNotFound);
  if (!todoID) return std::unexpected(std::move(todoID.error()));
  auto exists = TodoExists(db, *tripID, *todoID);
  if (!exists) return core::HttpFail(500, "failed to load todo", std::move(exists.error()));
  if (!*exists) return core::HttpFail(404, std::string(kTodoNotFound));
  return std::pair{std::move(*tripID), std::move(*todoID)};
}

}  // namespace

core::Result<void> TodoHandler::List(http::Context& c) const {
  auto tripID = IDParam(c, "id", kTripNotFound);
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  // Edit rights are not needed, so viewers can list.
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, false); !r) return r;
  auto todos = LoadTodos(db_, *tripID);
  if (!todos) return core::HttpFail(500, "failed to load todos", std::move(todos.error()));
  boost::json::array data;
  for (const auto& t : *todos) data.push_back(TodoJSON(t));
  return c.JSON(200, boost::json::object{{"data", std::move(data)}});
}

core::Result<void> TodoHandler::Create(http::Context& c) const {
  auto tripID = IDParam(c, "id", kTripNotFound);
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, true); !r) return r;
  auto parsed = parseTodoBody(c);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto &title = parsed->title, &remindText = parsed->remindAt, &dueText = parsed->dueAt;
  const auto& interval = parsed->interval;
  const auto& ids = parsed->ids;

  // An absent title, or one of only whitespace, is refused before anything is written. A title
  // with content is stored trimmed.
  std::string trimmed(core::TrimSpace(title.value_or("")));
  if (trimmed.empty()) return core::HttpFail(400, "title is required");
  auto remindAt = parseRemindAt(remindText);
  if (!remindAt) return core::HttpFail(400, "remind_at must be RFC3339");
  auto dueAt = parseRemindAt(dueText);
  if (!dueAt) return core::HttpFail(400, "due_at must be RFC3339");

  const std::string& caller = middleware::CallerOf(c).userID;
  model::TripTodo todo;
  todo.TripID = *tripID;
  todo.Title = trimmed;
  todo.CreatedBy = caller;
  todo.DueAt = *dueAt;
  todo.RemindAt = *remindAt;
  // An absent, zero or negative interval is stored as 0; for example, -3 becomes 0.
  todo.RemindIntervalMinutes = interval && *interval > 0 ? *interval : 0;

  // The membership filter, the insert and the assignee rows run on the same transaction handle.
  auto created = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto users = assignees(tx, *tripID, ids.value_or(std::vector<std::string>{}), caller);
    if (!users) return std::unexpected(std::move(users.error()));
    if (auto r = CreateTodo(tx, todo); !r) return std::unexpected(std::move(r.error()));
    return service::AddTodoAssignees(tx, todo.ID, *users);
  });
  if (!created) return core::HttpFail(500, "failed to create todo", std::move(created.error()));
  return answerTodo(c, db_, *tripID, todo.ID, 201);
}

core::Result<void> TodoHandler::Update(http::Context& c) const {
  auto target = findTodo(c, db_, /*needEdit=*/true);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string &tripID = target->first, &todoID = target->second;

  auto parsed = parseTodoBody(c);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto &title = parsed->title, &remindText = parsed->remindAt, &dueText = parsed->dueAt;
  const auto& interval = parsed->interval;
  const auto& ids = parsed->ids;

  model::Assignments changes;
  // A blank title is ignored here instead of refused, unlike in Create.
  if (title) {
    if (std::string_view t = core::TrimSpace(*title); !t.empty()) changes.emplace_back("title", std::string(t));
  }
  // Only a present string reaches this point: a blank one clears the column, while an absent or
  // null field leaves the column as it is.
  if (remindText) {
    auto remindAt = parseRemindAt(remindText);
    if (!remindAt) return core::HttpFail(400, "remind_at must be RFC3339");
    changes.emplace_back("remind_at", *remindAt);
  }
  if (dueText) {
    auto dueAt = parseRemindAt(dueText);
    if (!dueAt) return core::HttpFail(400, "due_at must be RFC3339");
    changes.emplace_back("due_at", *dueAt);
  }
  // Negative intervals are clamped to 0, as in Create. An absent interval leaves the stored value
  // unchanged.
  if (interval) changes.emplace_back("remind_interval_minutes", std::max<std::int64_t>(*interval, 0));

  const std::string& caller = middleware::CallerOf(c).userID;
  auto updated = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // With nothing to change, no UPDATE statement is sent, but assignees can still be replaced
    // below.
    if (!changes.empty()) {
      if (auto r = UpdateTodo(tx, todoID, changes); !r) return r;
    }
    // Absent or null assignee_ids leaves the assignees untouched. An empty array instead resets
    // them to the caller, through assignees().
    if (!ids) return {};
    auto users = assignees(tx, tripID, *ids, caller);
    if (!users) return std::unexpected(std::move(users.error()));
    return service::SetTodoAssignees(tx, todoID, *users);
  });
  if (!updated) return core::HttpFail(500, "failed to update todo", std::move(updated.error()));
  return answerTodo(c, db_, tripID, todoID, 200);
}

core::Result<void> TodoHandler::Delete(http::Context& c) const {
  auto tripID = IDParam(c, "id", kTripNotFound);
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, true); !r) return r;
  // An id that names no to-do of this trip deletes nothing, and that is success.
  std::string todoID = c.Param("todoId");
  // A malformed id skips the delete. Together with the trip-scoped DeleteTodo, an unknown or
  // foreign id still answers success.
  if (IsID(todoID)) {
    if (auto r = DeleteTodo(db_, *tripID, todoID); !r) {
      return core::HttpFail(500, "failed to delete todo", std::move(r.error()));
    }
  }
  return c.JSON(200, boost::json::object{{"success", true}});
}

core::Result<void> TodoHandler::Check(http::Context& c) const {
  // Ticking needs only view access.
  auto target = findTodo(c, db_, /*needEdit=*/false);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string &tripID = target->first, &todoID = target->second;

  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  // A missing done means false. A non-boolean done invalidates f and answers 400.
  bool done = f.Bool("done").value_or(false);
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");

  // The stamp comes from now_, so the clock given to the constructor decides the stored done time.
  if (auto r = service::SetTodoDone(db_, todoID, middleware::CallerOf(c).userID, done, core::Time::FromSystem(now_())); !r) {
    return core::HttpFail(500, "failed to update todo", std::move(r.error()));
  }
  return answerTodo(c, db_, tripID, todoID, 200);
}

}  // namespace areas::todos
