// Day containers for every trip: its shortlist and one unscheduled
// container per day, for trips saved before trips made their own.
#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "core/time.h"
#include "database/sql.h"
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"

namespace migrate::files {
namespace {

// One row still to insert for a trip: the shortlist carries no day and order 0, and each
// unscheduled container carries its day and order -1, as the two push_back calls below set them.
struct NewContainer {
  const char* kind;
  std::optional<std::int64_t> day;
  std::int64_t order;
};

// Rows per INSERT, well inside both engines' limits on parameters.
constexpr size_t kRowsPerInsert = 500;

// Gives the trip its missing shortlist and unscheduled containers of days
// 1..dayCount; returns how many it inserted.
core::Result<std::int64_t> ensureTripDays(const database::Handle& tx, const std::string& tripID,
                                          std::int64_t dayCount) {
  // Existing default containers are read first so that only the missing ones are inserted.
  // Migrate3's unique indexes allow one unscheduled container per (trip, day) and one shortlist
  // per trip, so a duplicate would fail the whole insert.
  auto rows = tx.Query(
      "SELECT kind, day_number FROM trip_containers WHERE trip_id = ? AND kind IN ('unscheduled', 'shortlist')",
      tripID);
  if (!rows) return std::unexpected(std::move(rows.error()));
  bool hasShortlist = false;
  // Day numbers that already have an unscheduled container; unscheduled rows with a NULL day count
  // for none.
  std::set<std::int64_t> days;
  for (database::Row row : *rows) {
    std::string kind;
    std::optional<std::int64_t> day;
    if (auto r = row.Scan(kind, day); !r) return std::unexpected(r.error());
    if (kind == "shortlist") hasShortlist = true;
    if (kind == "unscheduled" && day) days.insert(*day);
  }

  // Example: a 3-day trip that already has day 2 and its shortlist gives [day 1, day 3]. A trip
  // with no shortlist and dayCount 0 gives only the shortlist.
  std::vector<NewContainer> missing;
  if (!hasShortlist) missing.push_back({"shortlist", std::nullopt, 0});
  // A dayCount of 0 or less adds no day, so trips without usable dates get only their shortlist.
  for (std::int64_t day = 1; day <= dayCount; ++day) {
    if (!days.contains(day)) missing.push_back({"unscheduled", day, -1});
  }

  const std::vector<std::string> columns = {"id", "trip_id", "kind", "day_number", "order", "created_at"};
  const core::Time now = core::Time::Now();
  // Batches of at most kRowsPerInsert rows, each one INSERT. Example: 1203 missing rows give
  // batches of 500, 500 and 203, because n is the smaller of 500 and what is left.
  for (size_t from = 0; from < missing.size(); from += kRowsPerInsert) {
    size_t n = std::min(kRowsPerInsert, missing.size() - from);
    std::vector<database::Value> params;
    params.reserve(n * columns.size());
    for (size_t i = from; i < from + n; ++i) {
      const NewContainer& c = missing[i];
      // The values must follow the order of columns: id, trip_id, kind, day_number, order,
      // created_at. Every row of this call shares one created_at.
      params.insert(params.end(), {newID(), tripID, c.kind, c.day, c.order, now});
    }
    auto r = tx.Exec(database::InsertSql("trip_containers", columns, n), params);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  // Any failed batch has already returned, so on success this is the number of rows actually
  // inserted.
  return std::int64_t(missing.size());
}

}  // namespace

// Walks every trip row with no filter on deleted_at, so soft-deleted trips get containers too. The
// first failure ends the migration with the trip's id in the error.
core::Result<void> Migrate11(const database::Handle& tx) {
  auto trips = tx.Query("SELECT id, start_date, end_date FROM trips");
  if (!trips) return core::Wrapped("read trips", std::move(trips.error()));
  std::int64_t inserted = 0;
  for (database::Row row : *trips) {
    std::string id;
    std::optional<core::Time> start, end;
    if (auto r = row.Scan(id, start, end); !r) return core::Wrapped("read trips", r.error());
    // tripDayCount yields 0 when a date is missing or the end's calendar day is before the
    // start's, as its tests show.
    auto n = ensureTripDays(tx, id, tripDayCount(start, end));
    if (!n) return core::Wrapped(fmt::format("days for trip {}", id), std::move(n.error()));
    inserted += *n;
  }
  // Logging only when something was added keeps a rerun silent. The trips field counts every trip
  // read, not only the ones that changed.
  if (inserted > 0)
    logging::Info("filled in trip day containers", {{"containers", inserted}, {"trips", trips->size()}});
  return {};
}

}  // namespace migrate::files
