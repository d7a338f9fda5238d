// The to-do list of a trip: list, create, update, delete and tick.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::todos {

class TodoHandler {
 public:
  TodoHandler(database::Db db, core::Clock now) : db_(std::move(db)), now_(std::move(now)) {}

  core::Result<void> List(http::Context& c) const;
  core::Result<void> Create(http::Context& c) const;
  core::Result<void> Update(http::Context& c) const;
  core::Result<void> Delete(http::Context& c) const;
  core::Result<void> Check(http::Context& c) const;

 private:
  database::Db db_;
  core::Clock now_;
};

}  // namespace areas::todos
