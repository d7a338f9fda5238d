// Members' ratings of the places they can see: one "rated" row per user
// and place, replaced as a whole by a new rating.
#pragma once

#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::places {

class InteractionHandler {
 public:
  explicit InteractionHandler(database::Db db) : db_(std::move(db)) {}

  core::Result<void> CreateReaction(http::Context& c) const;  // POST   /api/places/:id/reactions
  core::Result<void> GetReactions(http::Context& c) const;    // GET    /api/places/:id/reactions
  core::Result<void> DeleteReaction(http::Context& c) const;  // DELETE /api/places/:id/reactions

 private:
  database::Db db_;
};

}  // namespace areas::places
