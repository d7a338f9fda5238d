// Each user's free-form preferences: a JSON object the server stores whole
// and never interprets.
#pragma once

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::preferences {

class PreferenceHandler {
 public:
  explicit PreferenceHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> Get(http::Context& c) const;     // GET /api/preferences
  core::Result<void> Update(http::Context& c) const;  // PUT /api/preferences

 private:
  database::Db db_;
};

}  // namespace areas::preferences
