/*
 * Writes a user's membership of a trip as a single upsert keyed on the pair of trip and user.
 */
#include "areas/pair/store.h"

#include "model/id.h"

namespace areas::pair::store {

core::Result<std::int64_t> UpsertTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID, std::string_view role, const core::Time& now) {
  // On a repeated (trip_id, user_id) pair the new id and created_at are dropped; the row keeps its
  // first ones and only the role is replaced.
  return db.Exec(
      "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (trip_id, user_id) DO UPDATE SET role = excluded.role",
      model::NewID(), tripID, userID, role, now);
}

}  // namespace areas::pair::store
