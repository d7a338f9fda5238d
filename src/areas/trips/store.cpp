#include "areas/trips/store.h"

#include "areas/common/fields.h"
#include "middleware/access.h"

namespace areas::trips {

core::Result<TripPage> CallerTripsPage(const database::Handle& db, const std::string& userID,
                                       const std::string& groupID, std::int64_t page, std::int64_t limit) {
  // Written as one condition on trips (not a UNION of ids) so the live-trips
  // index gives the order: the page is the first rows that pass, no sort.
  auto groups = middleware::UserGroupIDs(userID);
  std::string where = "(group_id IN (" + groups.sql + ") OR id IN (SELECT trip_id FROM trip_members WHERE user_id = ?))";
  model::Args args(groups.args.begin(), groups.args.end());
  args.emplace_back(userID);
  if (!groupID.empty()) {
    where += " AND group_id = ?";
    args.emplace_back(groupID);
  }
  TripPage out;
  auto count = model::Count<model::Trip>(db, where, args);
  if (!count) return core::Fail(count.error());
  out.total = *count;
  auto found = model::Find<model::Trip>(db, where, args, "ORDER BY created_at DESC" + PageClause(db, page, limit));
  if (!found) return core::Fail(found.error());
  out.trips = std::move(*found);
  return out;
}

}  // namespace areas::trips
