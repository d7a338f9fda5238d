/*
 * Serves the itinerary's reads and the shapes they are answered in. The main list runs one joined
 * query whose SELECT list and JSON keys both come from kListColumns. It orders the rows in memory
 * through ListKey and writes each row straight into the caller's string. The other helpers load
 * single stops, containers and blocks through the model layer or small queries. StopAsTripPlace,
 * StopJSON and BlockJSON turn stops and block containers into the trip-place and slot shapes. In
 * the functions that check IsID, a malformed id is answered as missing or empty without a query.
 */
#include "areas/itinerary/store.h"

#include "areas/common/fields.h"
#include "areas/common/json_rows.h"
#include "model/category.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace areas::itinerary {
namespace {

namespace json = boost::json;

// The error is tagged with database::kNoRows, so callers that test Is(kNoRows) treat a malformed
// id exactly like a row that does not exist.
core::Error noRows(std::string_view what) { return core::Error::Of(database::kNoRows, std::string(what)); }

// ---- the list query, one table for its SELECT list and its JSON ----------

// Over st (stop), c (container), p (place), arr, dep (access points).
constexpr JsonColumn kListColumns[] = {
    {"id", "st.id", Cell::Text},
    {"trip_id", "st.trip_id", Cell::Text},
    {"place_id", "st.place_id", Cell::Text},
    {"slot_id", "CASE WHEN c.kind = 'block' THEN c.id END", Cell::Text},
    {"is_backup", "st.is_alternative", Cell::Bool},
    {"day_number", "COALESCE(c.day_number, 0)", Cell::Int},
    {"order", R"(st."order")", Cell::Int},
    {"personal_notes", "st.personal_notes", Cell::Text},
    {"transit_from_prev", "st.transit_from_prev", Cell::Object, true},
    {"transit_mode_override", "st.transit_mode_override", Cell::Text, true},
    {"arrival_place_id", "arr.id", Cell::Text, true},
    {"arrival_place_name", "arr.name", Cell::Text, true},
    {"arrival_place_category", "arr.category", Cell::Text, true},
    {"arrival_place_lat", "arr.lat", Cell::Real, true},
    {"arrival_place_lng", "arr.lng", Cell::Real, true},
    {"departure_place_id", "dep.id", Cell::Text, true},
    {"departure_place_name", "dep.name", Cell::Text, true},
    {"departure_place_category", "dep.category", Cell::Text, true},
    {"departure_place_lat", "dep.lat", Cell::Real, true},
    {"departure_place_lng", "dep.lng", Cell::Real, true},
    {"visited_at", "st.visited_at", Cell::Time},
    {"created_at", "st.created_at", Cell::Time},
    {"place_name", "p.name", Cell::Text},
    {"category", "p.category", Cell::Text},
    {"source", "p.source", Cell::Text},
    {"lng", "p.lng", Cell::Real},
    {"lat", "p.lat", Cell::Real},
    {"google_maps_url", "p.google_maps_url", Cell::Text},
    {"metadata", "p.metadata", Cell::Object},
    {"place_status", "p.status", Cell::Text},
    {"slot_type", "CASE WHEN c.kind = 'block' THEN c.slot_type END", Cell::Text},
    {"slot_start_time", "CASE WHEN c.kind = 'block' THEN c.start_time END", Cell::Text},
    {"slot_end_time", "CASE WHEN c.kind = 'block' THEN c.end_time END", Cell::Text},
    {"slot_order", R"(CASE WHEN c.kind = 'block' THEN c."order" END)", Cell::Int},
    {"container_id", "c.id", Cell::Text},
    {"container_kind", "c.kind", Cell::Text},
    {"photo_url", "p.photo_url", Cell::Text, true},
};

// This is a linear search used only in constexpr initializers, so an unknown key reaches the throw
// during constant evaluation and fails the build instead of failing at run time.
constexpr size_t columnOf(std::string_view key) {
  for (size_t i = 0; i < std::size(kListColumns); ++i) {
    if (kListColumns[i].key == key) return i;
  }
  throw "no such list column";
}

// The list's order: day, container order, stop order; ties fall back to
// insertion order, so both engines answer alike. Sorted here rather than by
// the database, whose sorter would carry every column of every row.
constexpr size_t kDayCol = columnOf("day_number"), kOrderCol = columnOf("order"),
                 kCreatedCol = columnOf("created_at"), kIDCol = columnOf("id");
// The table has 37 entries, so this is index 37: the c."order" that listSql appends after
// SelectList. Adding or removing table entries moves it automatically.
constexpr size_t kContainerOrderCol = std::size(kListColumns);  // selected after the table's columns

// The text is built once, on first use, in a function-local static and reused for every call; the
// only bound parameter is the trip id. The inner joins drop any stop whose container or place row
// is absent.
const std::string& listSql() {
  static const std::string sql = [] {
    std::string s = "SELECT " + SelectList(kListColumns) + R"(, c."order")";
    // Access points only count while their place is live; the stop's own
    // place shows even when deleted.
    s += R"( FROM trip_stops st
      JOIN trip_containers c ON c.id = st.container_id
      JOIN places p ON st.place_id = p.id
      LEFT JOIN places arr ON arr.id = st.arrival_place_id AND arr.deleted_at IS NULL
      LEFT JOIN places dep ON dep.id = st.departure_place_id AND dep.deleted_at IS NULL
      WHERE st.trip_id = ?)";
    return s;
  }();
  return sql;
}

// The defaulted <=> compares members in declaration order: day, containerOrder, order, createdAt,
// id, then row. Because row is distinct for every row, no two keys are equal and the unstable sort
// still gives one fixed order. Example: the shortlist at day 0 comes before day 1, and within day
// 1 a container with order 1 comes before one with order 2.
struct ListKey {
  std::optional<std::int64_t> day, containerOrder, order;
  std::optional<std::string> createdAt, id;  // as the database compares them: bytes
  size_t row = 0;

  auto operator<=>(const ListKey&) const = default;
};

// Builds one key per result row, remembering the row's index so the sorted keys can later pick
// rows out of the unsorted result. A single unreadable or NULL sort column fails the whole list;
// day cannot be NULL because of the COALESCE.
core::Result<std::vector<ListKey>> listOrder(const database::Rows& rows) {
  std::vector<ListKey> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    database::Row row = rows[i];
    ListKey& k = keys[i];
    k.row = i;
    auto day = row.Get<std::optional<std::int64_t>>(kDayCol);
    auto containerOrder = row.Get<std::optional<std::int64_t>>(kContainerOrderCol);
    auto order = row.Get<std::optional<std::int64_t>>(kOrderCol);
    auto created = row.Get<std::optional<std::string>>(kCreatedCol);
    auto id = row.Get<std::optional<std::string>>(kIDCol);
    if (!day || !containerOrder || !order || !created || !id) return core::Fail("unreadable stop order");
    k.day = *day;
    k.containerOrder = *containerOrder;
    k.order = *order;
    k.createdAt = std::move(*created);
    k.id = std::move(*id);
  }
  // The sort moves only the small keys, never the wide rows.
  std::ranges::sort(keys);
  return keys;
}

}  // namespace

std::int64_t ContainerDay(const model::TripContainer& c) { return c.DayNumber.value_or(0); }

bool InTripGroup(const model::Trip& trip, const std::optional<std::string>& placeGroupID) {
  // An empty trip group never matches, even a place whose group is also empty. Example: trip ""
  // and place "" gives false, while "g1" and "g1" gives true.
  return trip.GroupID && placeGroupID && !trip.GroupID->empty() && *trip.GroupID == *placeGroupID;
}

// The key is tried first as a stop id and then as a place id. Both ids are checked up front, so a
// malformed one costs no query.
core::Result<model::TripStop> FindStop(const database::Handle& db, std::string_view tripID, std::string_view key) {
  if (!IsID(key) || !IsID(tripID)) return core::Fail(noRows("trip stop: no such row"));
  const model::Args args{database::Value(key), database::Value(tripID)};
  auto byID = model::First<model::TripStop>(db, "id = ? AND trip_id = ?", args);
  // A found stop, or any error other than kNoRows, is returned without the place-id fallback.
  if (byID || !byID.error().Is(database::kNoRows)) return byID;
  return model::First<model::TripStop>(db, "trip_id = ? AND place_id = ?",
                                       {database::Value(tripID), database::Value(key)},
                                       R"(ORDER BY "order", created_at, id)");
}

core::Result<model::TripContainer> FindContainer(const database::Handle& db, std::string_view id) {
  if (!IsID(id)) return core::Fail(noRows("trip container: no such row"));
  return model::FindByID<model::TripContainer>(db, id);
}

// Either lookup's error is passed through unchanged, so a missing container also surfaces as
// kNoRows.
core::Result<StopWithContainer> LoadStop(const database::Handle& db, std::string_view stopID) {
  auto stop = model::FindByID<model::TripStop>(db, stopID);
  if (!stop) return core::Fail(stop.error());
  auto container = FindContainer(db, stop->ContainerID);
  if (!container) return core::Fail(container.error());
  return StopWithContainer{std::move(*stop), std::move(*container)};
}

// When the same place appears twice in one container, this ordering returns the lowest-ordered
// stop, with creation time and then id breaking ties.
core::Result<model::TripStop> FindStopInContainer(const database::Handle& db, std::string_view containerID,
                                                  std::string_view placeID) {
  return model::First<model::TripStop>(db, "container_id = ? AND place_id = ?",
                                       {database::Value(containerID), database::Value(placeID)},
                                       R"(ORDER BY "order", created_at, id)");
}

// There is no ORDER BY, so rows come in the database's order. Stops without a container row are
// dropped by the join, and shortlist stops report day 0.
core::Result<std::vector<PlacedStop>> StopsAtPlace(const database::Handle& db, std::string_view tripID,
                                                   std::string_view placeID) {
  auto rows = db.Query(
      "SELECT st.id, st.container_id, COALESCE(c.day_number, 0) FROM trip_stops st"
      " JOIN trip_containers c ON c.id = st.container_id WHERE st.trip_id = ? AND st.place_id = ?",
      tripID, placeID);
  if (!rows) return core::Fail(rows.error());
  std::vector<PlacedStop> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    PlacedStop s;
    if (auto r = row.Scan(s.stopID, s.containerID, s.day); !r) return core::Fail(r.error());
    out.push_back(std::move(s));
  }
  return out;
}

// The alternative flag is bound as false, which keeps only main stops. Stops at 0/0 are skipped,
// so the next routed stop becomes the previous one's neighbour.
core::Result<std::vector<RoutedStop>> RoutedStops(const database::Handle& db, std::string_view tripID) {
  auto rows = db.Query(
      R"(SELECT st.id, st.place_id, COALESCE(c.day_number, 0), p.lat, p.lng, st.transit_mode_override
         FROM trip_stops st
         JOIN trip_containers c ON c.id = st.container_id
         JOIN places p ON st.place_id = p.id
         WHERE st.trip_id = ? AND st.is_alternative = ? AND c.kind != 'shortlist' AND NOT (p.lat = 0 AND p.lng = 0)
         ORDER BY c.day_number, c."order", st."order", st.created_at, st.id)",
      tripID, false);
  if (!rows) return core::Fail(rows.error());
  std::vector<RoutedStop> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    RoutedStop s;
    if (auto r = row.Scan(s.id, s.placeID, s.day, s.lat, s.lng, s.modeOverride); !r) return core::Fail(r.error());
    out.push_back(std::move(s));
  }
  return out;
}

core::Result<std::vector<model::TripContainer>> ListBlocks(const database::Handle& db, std::string_view tripID) {
  // The kind in the text: bound, it would have the statement planned anew on
  // each run (a partial index names the column).
  return model::Find<model::TripContainer>(db, "trip_id = ? AND kind = 'block'", {database::Value(tripID)},
                                           R"(ORDER BY day_number, "order", created_at, id)");
}

// SlotID is set only when the container is a block; any other kind, including a
// default-constructed container, leaves it unset. DayNumber comes through ContainerDay, so it
// falls back to 0.
model::TripPlace StopAsTripPlace(const model::TripStop& stop, const model::TripContainer& container) {
  model::TripPlace p;
  p.ID = stop.ID;
  p.TripID = stop.TripID;
  p.PlaceID = stop.PlaceID;
  if (container.Kind == model::kContainerBlock) p.SlotID = container.ID;
  p.DayNumber = ContainerDay(container);
  p.Order = stop.Order;
  p.IsBackup = stop.IsAlternative;
  p.PersonalNotes = stop.PersonalNotes;
  p.TransitFromPrev = stop.TransitFromPrev;
  p.TransitModeOverride = stop.TransitModeOverride;
  p.ArrivalPlaceID = stop.ArrivalPlaceID;
  p.DeparturePlaceID = stop.DeparturePlaceID;
  p.VisitedAt = stop.VisitedAt;
  p.CreatedAt = stop.CreatedAt;
  return p;
}

// These keys are written after ToJSON, so they replace any same-named keys it produced.
json::object StopJSON(const model::TripStop& stop, const model::TripContainer& container) {
  json::object out = model::ToJSON(StopAsTripPlace(stop, container));
  out["container_id"] = container.ID;
  out["container_kind"] = container.Kind;
  return out;
}

// Runs two queries: the stops in trip-wide order, then all of the trip's containers, which are
// indexed by id. The map's string_view keys point into the containers vector, which stays alive
// until the function returns.
core::Result<std::vector<model::TripPlace>> TripPlacesByOrder(const database::Handle& db, std::string_view tripID) {
  if (!IsID(tripID)) return std::vector<model::TripPlace>{};
  const model::Args args{database::Value(tripID)};
  auto stops = model::Find<model::TripStop>(db, "trip_id = ?", args, R"(ORDER BY "order", created_at, id)");
  if (!stops) return core::Fail(stops.error());
  auto containers = model::Find<model::TripContainer>(db, "trip_id = ?", args);
  if (!containers) return core::Fail(containers.error());
  std::unordered_map<std::string_view, const model::TripContainer*> byID;
  for (const auto& c : *containers) byID.emplace(c.ID, &c);
  // This is used for stops whose container id has no row, giving them day 0 and no slot.
  const model::TripContainer gone;
  std::vector<model::TripPlace> out;
  out.reserve(stops->size());
  for (const auto& stop : *stops) {
    auto it = byID.find(stop.ContainerID);
    out.push_back(StopAsTripPlace(stop, it == byID.end() ? gone : *it->second));
  }
  return out;
}

json::object BlockJSON(const model::TripContainer& block) {
  model::TripSlot s;
  s.ID = block.ID;
  s.TripID = block.TripID;
  s.DayNumber = ContainerDay(block);
  s.SlotType = block.SlotType;
  s.StartTime = block.StartTime;
  s.EndTime = block.EndTime;
  s.Order = block.Order;
  s.CreatedAt = block.CreatedAt;
  return model::ToJSON(s);
}

// The order of the checks decides the answer. Self-reference is 400 before any query, and a
// malformed, missing or deleted place is 404. A non-transport category is 400, with a NULL
// category checked as an empty string. A place outside the trip's group is 404 with the same
// message as a missing one.
core::Result<void> ValidateAccessPlace(const database::Handle& db, const model::Trip& trip,
                                       std::string_view stopPlaceID, std::string_view accessPlaceID) {
  if (accessPlaceID == stopPlaceID) return core::HttpFail(400, "a stop cannot be its own access point");
  if (!IsID(accessPlaceID)) return core::HttpFail(404, "access place not found");
  auto row = db.QueryOne("SELECT id, category, group_id FROM places WHERE id = ? AND deleted_at IS NULL", accessPlaceID);
  if (!row) {
    if (row.error().Is(database::kNoRows)) return core::HttpFail(404, "access place not found");
    return core::Fail(row.error());
  }
  std::string id;
  std::optional<std::string> category, groupID;
  if (auto r = row->Scan(id, category, groupID); !r) return core::Fail(r.error());
  if (!model::IsTransportCategory(category.value_or(""))) {
    return core::HttpFail(400,
                          "access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, "
                          "car_rental)");
  }
  if (!InTripGroup(trip, groupID)) return core::HttpFail(404, "access place not found");
  return {};
}

// This appends to whatever `out` already holds; a malformed trip id appends "[]" with no query. If
// AppendRowJSON fails part-way, the error is returned and the text written so far stays in `out`.
core::Result<void> AppendStopsJSON(const database::Handle& db, std::string_view tripID, std::string& out) {
  if (!IsID(tripID)) {
    out += "[]";
    return {};
  }
  auto rows = db.Query(listSql(), tripID);
  if (!rows) return core::Fail(rows.error());
  auto order = listOrder(*rows);
  if (!order) return core::Fail(order.error());
  // Written straight to text: this is the itinerary's hottest read.
  out.reserve(out.size() + rows->size() * 768 + 2);
  out += '[';
  for (const ListKey& k : *order) {
    // `out` ends with '[' only right after the opening bracket, so the first row gets no comma and
    // each later row is separated from the previous one.
    if (out.back() != '[') out += ',';
    if (auto r = AppendRowJSON(out, (*rows)[k.row], kListColumns); !r) return r;
  }
  out += ']';
  return {};
}

}  // namespace areas::itinerary
