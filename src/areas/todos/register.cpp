#include "areas/todos/register.h"

#include "areas/common/bind.h"
#include "areas/todos/todo_handler.h"

namespace areas::todos {

void Register(http::Group& api, const areas::Deps& deps) {
  auto h = std::make_shared<TodoHandler>(deps.db, deps.now);
  api.Get("/trips/:id/todos", {Bind(h, &TodoHandler::List)});
  api.Post("/trips/:id/todos", {Bind(h, &TodoHandler::Create)});
  api.Put("/trips/:id/todos/:todoId", {Bind(h, &TodoHandler::Update)});
  api.Delete("/trips/:id/todos/:todoId", {Bind(h, &TodoHandler::Delete)});
  api.Post("/trips/:id/todos/:todoId/check", {Bind(h, &TodoHandler::Check)});
}

}  // namespace areas::todos
