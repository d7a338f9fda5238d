#include "service/trips.h"

#include "service/photos.h"

namespace service {

core::Result<model::Trip> LoadTrip(const database::Handle& db, std::string_view id) {
  if (!model::IsID(id)) return core::HttpFail(404, "trip not found");
  auto trip = model::FindByID<model::Trip>(db, id);
  if (!trip && trip.error().Is(database::kNoRows)) return core::HttpFail(404, "trip not found");
  if (!trip) return core::Wrapped("load trip", std::move(trip.error()));
  return trip;
}

core::Result<void> DeleteTrip(const database::Handle& tx, const std::string& tripID, const std::string& userID) {
  for (std::string_view sql : {"DELETE FROM trip_stops WHERE trip_id = ?", "DELETE FROM trip_containers WHERE trip_id = ?"}) {
    if (auto n = tx.Exec(sql, tripID); !n) return core::Fail(n.error());
  }
  if (auto r = ReleaseTripPhotos(tx, tripID, userID); !r) return r;
  model::Trip trip{.ID = tripID};
  auto n = model::Delete(tx, trip);
  if (!n) return core::Fail(n.error());
  if (*n == 0) return core::HttpFail(404, "trip not found");
  return {};
}

}  // namespace service

namespace service {

core::Result<void> SoftDeleteGroupTrips(const database::Handle& tx, std::string_view groupID, const core::Time& now) {
  auto n = tx.Exec("UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", now, groupID);
  if (!n) return core::Fail(std::move(n.error()));
  return {};
}

}  // namespace service
