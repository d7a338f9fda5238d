/*
 * Loads, creates, saves and deletes trips, and edits trip memberships. CreateTrip and SaveTrip put
 * the row write and EnsureTripDays into one db.Transaction, so the trip row and its day containers
 * are kept or dropped together. DeleteTrip opens no transaction of its own: it runs its steps in
 * order on the caller's handle. The membership functions are each a single statement.
 */
#include "service/trips.h"

#include "model/id.h"
#include "service/itinerary.h"
#include "service/photos.h"
#include "service/trip_days.h"

namespace service {

core::Result<model::Trip> LoadTrip(const database::Handle& db, std::string_view id) {
  // A malformed id returns the same 404 as a missing trip, without touching the database.
  if (!model::IsID(id)) return core::HttpFail(404, "trip not found");
  auto trip = model::FindByID<model::Trip>(db, id);
  if (!trip && trip.error().Is(database::kNoRows)) return core::HttpFail(404, "trip not found");
  // Errors other than "no row" keep their cause under the "load trip" context.
  if (!trip) return core::Wrapped("load trip", std::move(trip.error()));
  return trip;
}

core::Result<void> CreateTrip(const database::Handle& db, model::Trip& trip) {
  // The lambda captures `trip` by reference, so the ID set by the insert is the one passed to
  // EnsureTripDays.
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    if (auto r = model::Create(tx, trip); !r) return r;
    // A trip without dates gets only its shortlist.
    return EnsureTripDays(tx, trip.ID, trip.DayCount());
  });
}

core::Result<void> SaveTrip(const database::Handle& db, model::Trip& trip) {
  return db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    if (auto r = model::Save(tx, trip); !r) return r;
    return EnsureTripDays(tx, trip.ID, trip.DayCount());
  });
}

core::Result<void> DeleteTrip(const database::Handle& tx, const std::string& tripID, const std::string& userID) {
  // Each step returns on its first failure, and nothing here undoes earlier steps; undoing them is
  // left to the caller's transaction.
  if (auto r = DeleteItinerary(tx, tripID); !r) return r;
  if (auto r = ReleaseTripPhotos(tx, tripID, userID); !r) return r;
  model::Trip trip{.ID = tripID};
  auto n = model::Delete(tx, trip);
  if (!n) return core::Fail(n.error());
  // Zero rows deleted means the trip no longer exists.
  if (*n == 0) return core::HttpFail(404, "trip not found");
  return {};
}

core::Result<void> AddTripMember(const database::Handle& db, model::TripMember& member) {
  return model::Create(db, member);
}

core::Result<std::int64_t> RemoveTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID) {
  return db.Exec("DELETE FROM trip_members WHERE trip_id = ? AND user_id = ?", tripID, userID);
}

core::Result<std::int64_t> SetTripMemberRole(const database::Handle& db, std::string_view tripID,
                                             std::string_view userID, std::string_view role, const core::Time& now) {
  // On a conflict only role is changed. The fresh id and `now` are used only when a new row is
  // inserted, and an existing membership keeps its own.
  return db.Exec(
      "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT (trip_id, user_id) DO UPDATE SET role = excluded.role",
      model::NewID(), tripID, userID, role, now);
}

core::Result<void> SoftDeleteGroupTrips(const database::Handle& tx, std::string_view groupID, const core::Time& now) {
  // `deleted_at IS NULL` keeps the original timestamp on trips that were already deleted.
  auto n = tx.Exec("UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", now, groupID);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

}  // namespace service
