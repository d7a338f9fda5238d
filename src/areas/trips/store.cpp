#include "areas/trips/store.h"

#include "areas/common/fields.h"
#include "middleware/access.h"

namespace areas::trips {

core::Result<TripPage> CallerTripsPage(const database::Handle& db, const std::string& userID,
                                       const std::string& groupID, std::int64_t page, std::int64_t limit) {
  auto groups = middleware::UserGroupIDs(userID);
  std::string where = "id IN (SELECT trip_id FROM trip_members WHERE user_id = ?"
                      " UNION SELECT id FROM trips WHERE group_id IN (" + groups.sql + "))";
  model::Args args{database::Value(userID)};
  args.insert(args.end(), groups.args.begin(), groups.args.end());
  if (!groupID.empty()) {
    where += " AND group_id = ?";
    args.emplace_back(groupID);
  }
  TripPage out;
  auto count = model::Count<model::Trip>(db, where, args);
  if (!count) return core::Fail(count.error());
  out.total = *count;
  // The page is chosen on ids alone, so only its own rows are read whole.
  std::string onPage = "id IN (SELECT id FROM trips WHERE deleted_at IS NULL AND " + where +
                       " ORDER BY created_at DESC" + PageClause(db, page, limit) + ")";
  auto found = model::Find<model::Trip>(db, onPage, args, "ORDER BY created_at DESC");
  if (!found) return core::Fail(found.error());
  out.trips = std::move(*found);
  return out;
}

}  // namespace areas::trips
