/*
 * Converts a trip to and from one portable JSON document and rebuilds it elsewhere. Export gathers
 * the trip's blocks as slots, its stops in order as trip places, and the places those stops name.
 * Reading a document checks each list's type and size cap before any entry is parsed, and
 * BodyFields turns bad values into one error at Check. PlanImport builds the trip to insert and
 * gives an undated document a run of days. Import then writes everything in one transaction: trip,
 * matched or copied places, in-range blocks, and the stops placed through maps from document ids
 * to local ids.
 */
#include "areas/trips/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include <boost/json/array.hpp>

#include "areas/common/fields.h"
#include "areas/itinerary/store.h"
#include "areas/places/store.h"
#include "areas/trips/trip_dates.h"
#include "logging/logger.h"
#include "service/itinerary.h"
#include "service/places.h"
#include "service/trip_days.h"
#include "service/trips.h"

namespace areas::trips {
namespace {

namespace json = boost::json;

// The single 400 used for any value of the wrong shape.
std::unexpected<core::Error> invalidBody() { return core::HttpFail(400, "invalid request body"); }

// Absent times export as JSON null; present ones as full RFC 3339 times, for example
// "2025-03-01T00:00:00Z" for a trip date.
json::value timeOrNull(const std::optional<core::Time>& t) {
  if (!t) return nullptr;
  return json::value(core::FormatRfc3339(*t));
}

// ---- Export -----------------------------------------------------------------

// The places the trip places name (as place or access point), in the order
// they are first named; places marked deleted are left out.
json::value placesNamedBy(const database::Handle& db, const std::vector<model::TripPlace>& tripPlaces) {
  // `rank` maps each id to the index where it was first seen, and emplace fails on a repeat, so
  // each id enters `ids` once. Example: stops naming Forum, then Colosseum with arrival Termini,
  // then Forum give [Forum, Colosseum, Termini].
  std::vector<std::string> ids;
  std::unordered_map<std::string, size_t> rank;
  auto note = [&](const std::string& id) {
    if (rank.emplace(id, ids.size()).second) ids.push_back(id);
  };
  for (const auto& tp : tripPlaces) {
    note(tp.PlaceID);
    // Loops over pointers to both optional access-point fields, so each present one is noted after
    // the stop's own place.
    for (const auto* access : {&tp.ArrivalPlaceID, &tp.DeparturePlaceID}) {
      if (*access) note(**access);
    }
  }
  // With no stops, "places" is null rather than an empty array; the export test expects exactly
  // that.
  if (ids.empty()) return nullptr;
  auto found = places::LoadMany(db, ids);
  if (!found) {
    logging::Error("failed to read the places of an exported trip", {{"error", found.error()}});
    // A read failure yields an empty array, so the export still answers with everything else.
    return json::array{};
  }
  // Orders the loaded places by first-named rank; an id missing from `rank` would sort last with
  // key ids.size().
  std::ranges::sort(*found, {}, [&](const model::Place& p) {
    auto it = rank.find(p.ID);
    return it == rank.end() ? ids.size() : it->second;
  });
  return model::ToJSONArray(*found);
}

// ---- Reading a document -----------------------------------------------------

// The list under `key`: absent or null is empty; anything but an array of
// objects spoils the body, and a list beyond the cap is refused before its
// entries are read.
core::Result<const json::array*> listOf(const json::object& body, std::string_view key) {
  const json::value* v = body.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_array()) return invalidBody();
  const json::array& items = v->get_array();
  // The size is checked before any entry is looked at; 5001 places give "too many places (at most
  // 5000 in one trip)".
  if (items.size() > kMaxTransferRows) {
    return core::HttpFail(400, fmt::format("too many {} (at most {} in one trip)", key, kMaxTransferRows));
  }
  // Every entry must be an object; a list such as [1] is the plain invalid-body error.
  for (const auto& item : items) {
    if (!item.is_object()) return invalidBody();
  }
  // Returns a pointer into `body`, so the body must outlive its use; nullptr stands for an absent
  // or null list.
  return &items;
}

// Each entry of the list under `key`, read by `read`.
template <class T, class Read>
core::Result<std::vector<T>> readList(const json::object& body, std::string_view key, Read read) {
  auto items = listOf(body, key);
  // The first failing step aborts: a cap error from listOf or the first bad entry ends the read.
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<T> out;
  // An absent or null list reads as an empty vector.
  if (!*items) return out;
  out.reserve((*items)->size());
  for (const auto& item : **items) {
    auto one = read(item.get_object());
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// A time field: absent, null or "" is none; anything that is not a time
// (or, with `orDate`, a calendar date) spoils the body.
std::optional<core::Time> timeField(BodyFields& f, std::string_view key, bool orDate) {
  auto text = f.String(key);
  if (!text || text->empty()) return std::nullopt;
  std::optional<core::Time> t;
  // With `orDate`, ParseTripDate accepts a trip date; otherwise only strict RFC 3339 passes, so a
  // visited_at of "yesterday" spoils the body.
  if (orDate) {
    t = ParseTripDate(*text);
  } else if (auto strict = core::ParseRfc3339(*text)) {
    t = *strict;
  }
  // Spoil only marks the body; the caller's f.Check() later turns it into the 400, so reading goes
  // on and returns nullopt here.
  if (!t) f.Spoil();
  return t;
}

// Reads trip fields only; an empty title is not refused here, even though the import test shows a
// blank title refused as "trip title is required".
core::Result<model::Trip> readTrip(const json::object& o) {
  BodyFields f(o);
  model::Trip t;
  t.Title = f.String("title", Text::Line).value_or("");
  t.Destination = f.String("destination", Text::Line).value_or("");
  // Written as times by an export; a hand-made document may give dates.
  t.StartDate = timeField(f, "start_date", true);
  t.EndDate = timeField(f, "end_date", true);
  t.Status = f.String("status", Text::Line).value_or("");
  t.UID = f.String("uid", Text::Token).value_or("");
  t.OriginServerID = f.String("origin_server_id", Text::Token).value_or("");
  // Check reports any spoiled value or over-long text collected above as one error.
  if (auto r = f.Check(); !r) return std::unexpected(std::move(r.error()));
  return t;
}

// The slot's id is kept as the document's own, so trip places' slot_id can be mapped to the new
// block on import.
core::Result<model::TripSlot> readSlot(const json::object& o) {
  BodyFields f(o);
  model::TripSlot s;
  s.ID = f.String("id").value_or("");
  s.DayNumber = f.Int("day_number").value_or(0);
  s.SlotType = f.String("slot_type", Text::Line).value_or("");
  s.StartTime = f.String("start_time", Text::Line).value_or("");
  s.EndTime = f.String("end_time", Text::Line).value_or("");
  s.Order = f.Int("order").value_or(0);
  if (auto r = f.Check(); !r) return std::unexpected(std::move(r.error()));
  return s;
}

// Latitude and Longitude check their ranges: the API test shows lat 91 refused with "lat must be
// between -90 and 90".
core::Result<model::Place> readPlace(const json::object& o) {
  BodyFields f(o);
  model::Place p;
  p.ID = f.String("id").value_or("");
  p.Name = f.String("name", Text::Line).value_or("");
  p.Lat = f.Latitude("lat").value_or(0);
  p.Lng = f.Longitude("lng").value_or(0);
  // Each text field is read with its kind from a table of (key, kind, member pointer); an absent
  // one becomes "".
  for (auto [key, kind, field] : {std::tuple{"category", Text::Line, &p.Category}, {"country", Text::Line, &p.Country},
                                  {"city", Text::Line, &p.City}, {"address", Text::Line, &p.Address},
                                  {"notes", Text::Note, &p.Notes}, {"google_maps_url", Text::URL, &p.GoogleMapsURL},
                                  {"status", Text::Line, &p.Status}, {"source", Text::Line, &p.Source}}) {
    *field = f.String(key, kind).value_or("");
  }
  if (auto m = f.Object("metadata")) p.Metadata = std::move(*m);
  // An empty google_place_id or photo_url is treated as absent, so the optional stays unset.
  if (auto id = f.String("google_place_id", Text::Token); id && !id->empty()) p.GooglePlaceID = std::move(*id);
  if (auto url = f.String("photo_url", Text::URL); url && !url->empty()) p.PhotoURL = std::move(*url);
  if (const json::value* rating = f.Raw("rating"); rating && !rating->is_null()) {
    // A non-number becomes NAN, so one isfinite check refuses both a wrong type and a non-finite
    // value.
    double r = rating->is_number() ? rating->to_number<double>() : NAN;
    if (std::isfinite(r)) {
      p.Rating = r;
    } else {
      f.Spoil();
    }
  }
  if (auto r = f.Check(); !r) return std::unexpected(std::move(r.error()));
  return p;
}

// Slot, transit override and access-point ids stay optional, so absence is kept distinct from "";
// the ids are the document's and are mapped on import.
core::Result<model::TripPlace> readTripPlace(const json::object& o) {
  BodyFields f(o);
  model::TripPlace tp;
  tp.ID = f.String("id").value_or("");
  tp.PlaceID = f.String("place_id").value_or("");
  tp.SlotID = f.String("slot_id");
  tp.DayNumber = f.Int("day_number").value_or(0);
  tp.Order = f.Int("order").value_or(0);
  tp.IsBackup = f.Bool("is_backup").value_or(false);
  tp.PersonalNotes = f.String("personal_notes", Text::Note).value_or("");
  if (auto transit = f.Object("transit_from_prev")) tp.TransitFromPrev = std::move(*transit);
  tp.TransitModeOverride = f.String("transit_mode_override", Text::Line);
  tp.ArrivalPlaceID = f.String("arrival_place_id");
  tp.DeparturePlaceID = f.String("departure_place_id");
  // visited_at must be a full RFC 3339 time; a bare date is refused.
  tp.VisitedAt = timeField(f, "visited_at", false);
  if (auto r = f.Check(); !r) return std::unexpected(std::move(r.error()));
  return tp;
}

// ---- Import -----------------------------------------------------------------

// The local place each document place stands for: the group's place with
// its Google id, else with its exact name and position, else a new copy.
core::Result<std::unordered_map<std::string, std::string>> matchPlaces(const database::Handle& tx,
                                                                       const std::vector<model::Place>& docPlaces,
                                                                       const std::string& groupID,
                                                                       std::int64_t& reused) {
  // Maps each document place id to the local place id it becomes; the matched count is added into
  // `reused`.
  std::unordered_map<std::string, std::string> local;
  for (const auto& doc : docPlaces) {
    // Starts as a not-found error, so a place without a Google id takes the same fallthrough to
    // the name-and-position lookup.
    core::Result<model::Place> found = std::unexpected(core::Error::Of(database::kNoRows, "no google id"));
    if (doc.GooglePlaceID && !doc.GooglePlaceID->empty()) {
      found = places::FindByGooglePlaceID(tx, groupID, *doc.GooglePlaceID);
    }
    // Only not-found falls through; any other database error from the Google lookup skips to the
    // wrap below.
    if (!found && found.error().Is(database::kNoRows)) {
      found = places::FindByNameAndPosition(tx, groupID, doc.Name, doc.Lat, doc.Lng);
    }
    if (found) {
      local[doc.ID] = found->ID;
      ++reused;
      continue;
    }
    // A lookup failure other than not-found aborts the whole import through the transaction.
    if (!found.error().Is(database::kNoRows)) return core::Wrapped("match place", std::move(found.error()));
    // The copy gets a fresh id on insert, belongs to the target group, and comes back undeleted
    // even if the exported place was deleted; empty status and source default to "active" and
    // "manual".
    model::Place copy = doc;
    copy.ID.clear();
    copy.GroupID = groupID;
    copy.CreatedAt = copy.UpdatedAt = core::Time{};  // set anew on insert
    copy.DeletedAt.reset();
    if (copy.Status.empty()) copy.Status = "active";
    if (copy.Source.empty()) copy.Source = "manual";
    if (auto r = service::CreatePlace(tx, copy); !r) return core::Wrapped("create place", std::move(r.error()));
    local[doc.ID] = copy.ID;
  }
  return local;
}

// The slots of the trip's days as blocks; the map from slot id to block id.
// A slot outside days 1..the day count would be a block of no day, so it is
// dropped, and its trip places fall to their day like unmapped ones.
core::Result<std::unordered_map<std::string, std::string>> createBlocks(const database::Handle& tx,
                                                                        const std::vector<model::TripSlot>& slots,
                                                                        const std::string& tripID, std::int64_t days) {
  // Example with days = 5: slots on day 6 or day 0 are skipped, and a trip place pointing at them
  // finds no block and falls to its day number.
  std::unordered_map<std::string, std::string> blocks;
  for (const auto& slot : slots) {
    if (slot.DayNumber < 1 || slot.DayNumber > days) continue;
    model::TripContainer block{.TripID = tripID,
                               .Kind = std::string(model::kContainerBlock),
                               .DayNumber = slot.DayNumber,
                               .SlotType = slot.SlotType,
                               .StartTime = slot.StartTime,
                               .EndTime = slot.EndTime,
                               .Order = slot.Order};
    if (auto r = service::CreateBlock(tx, block); !r) return core::Wrapped("create block", std::move(r.error()));
    // A slot without an id still becomes a block, but no trip place can point at it.
    if (!slot.ID.empty()) blocks[slot.ID] = block.ID;
  }
  return blocks;
}

}  // namespace

// Builds the document with version kTransferVersion; no group_id is written, so an import chooses
// its own target group.
json::object ExportDocument(const database::Handle& db, const model::Trip& trip) {
  json::array slots;
  if (auto blocks = itinerary::ListBlocks(db, trip.ID)) {
    for (const auto& b : *blocks) slots.push_back(itinerary::BlockJSON(b));
  } else {
    logging::Error("failed to read the slots of an exported trip", {{"error", blocks.error()}});
  }
  std::vector<model::TripPlace> tripPlaces;
  if (auto read = itinerary::TripPlacesByOrder(db, trip.ID)) {
    tripPlaces = std::move(*read);
  } else {
    logging::Error("failed to read the trip places of an exported trip", {{"error", read.error()}});
  }
  // Computed after the trip places, since it names only the places those stops use.
  json::value places = placesNamedBy(db, tripPlaces);

  json::object t{{"title", trip.Title},
                 {"destination", trip.Destination},
                 {"start_date", timeOrNull(trip.StartDate)},
                 {"end_date", timeOrNull(trip.EndDate)},
                 {"status", trip.Status}};
  // uid and origin_server_id are written only when set, so an exported local trip has no
  // origin_server_id key.
  if (!trip.UID.empty()) t["uid"] = trip.UID;
  if (!trip.OriginServerID.empty()) t["origin_server_id"] = trip.OriginServerID;
  json::array stops;
  stops.reserve(tripPlaces.size());
  for (const auto& tp : tripPlaces) stops.push_back(model::ToJSON(tp));
  return {{"version", kTransferVersion},
          {"trip", std::move(t)},
          {"slots", std::move(slots)},
          {"places", std::move(places)},
          {"trip_places", std::move(stops)}};
}

// Field types are checked first: a trip that is neither an object nor null, or a wrongly typed
// version or group_id, fails at the first Check before anything else is read.
core::Result<TransferDocument> ReadTransferDocument(const json::object& body) {
  BodyFields f(body);
  TransferDocument doc;
  doc.version = f.Int("version").value_or(0);
  doc.groupID = f.String("group_id").value_or("");
  const json::value* trip = f.Raw("trip");
  if (trip && !trip->is_null() && !trip->is_object()) f.Spoil();
  if (auto r = f.Check(); !r) return std::unexpected(std::move(r.error()));
  // An absent or null trip leaves doc.trip default, with an empty title.
  if (trip && trip->is_object()) {
    auto read = readTrip(trip->get_object());
    if (!read) return std::unexpected(std::move(read.error()));
    doc.trip = std::move(*read);
  }
  // Every cap before any entry is read: memory stays bounded by the caps.
  for (std::string_view key : {"slots", "places", "trip_places"}) {
    if (auto r = listOf(body, key); !r) return std::unexpected(std::move(r.error()));
  }
  // readList calls listOf again on lists already checked above, so only entry errors can appear
  // from here on.
  auto slots = readList<model::TripSlot>(body, "slots", readSlot);
  if (!slots) return std::unexpected(std::move(slots.error()));
  auto places = readList<model::Place>(body, "places", readPlace);
  if (!places) return std::unexpected(std::move(places.error()));
  auto tripPlaces = readList<model::TripPlace>(body, "trip_places", readTripPlace);
  if (!tripPlaces) return std::unexpected(std::move(tripPlaces.error()));
  doc.slots = std::move(*slots);
  doc.places = std::move(*places);
  doc.tripPlaces = std::move(*tripPlaces);
  return doc;
}

core::Result<ImportPlan> PlanImport(const TransferDocument& doc, const std::string& userID, const std::string& groupID,
                                    const core::Time& today) {
  ImportPlan plan;
  model::Trip& t = plan.trip;
  t.UserID = userID;
  t.Title = doc.trip.Title;
  t.Destination = doc.trip.Destination;
  t.StartDate = doc.trip.StartDate;
  t.EndDate = doc.trip.EndDate;
  // An empty status becomes "planning".
  t.Status = doc.trip.Status.empty() ? "planning" : doc.trip.Status;
  t.GroupID = groupID;
  // Kept, so the copy is known as the same trip wherever it goes.
  t.UID = doc.trip.UID;
  t.OriginServerID = doc.trip.OriginServerID;

  // No run of days: the last day named by any slot or trip place sets the length, and day 0, the
  // shortlist, adds none.
  if (t.DayCount() <= 0) {
    std::int64_t last = 0;
    for (const auto& s : doc.slots) last = std::max(last, s.DayNumber);
    for (const auto& tp : doc.tripPlaces) last = std::max(last, tp.DayNumber);
    // Checked before any date arithmetic; a trip place on day 3661 is refused with kTooLong.
    if (last > kMaxTripDays) return core::HttpFail(400, std::string(kTooLong));
    // With only shortlist entries, last stays 0 and the trip stays undated with datesAssigned
    // false.
    if (last > 0) {
      // Example: start "2025-06-10T22:30:00-05:00" is 03:30 UTC on 2025-06-11, so start is
      // 2025-06-11T00:00Z; with last = 4 the end is start plus 3 days, 2025-06-14, giving days 1
      // to 4.
      core::Time start = model::midnightUTC((doc.trip.StartDate ? *doc.trip.StartDate : today).Utc());
      t.StartDate = start;
      t.EndDate = core::Time{start.instant + std::chrono::days(last - 1), 0};
      plan.datesAssigned = true;
    }
  }
  // This also covers dated documents: 2025-01-01 to 2035-01-09 is longer than kMaxTripDays.
  if (t.DayCount() > kMaxTripDays) return core::HttpFail(400, std::string(kTooLong));
  return plan;
}

core::Result<ImportCounts> Import(const database::Db& db, const TransferDocument& doc, model::Trip& trip) {
  // Any error returned from the lambda ends the transaction without committing, so the trip,
  // places, blocks and stops written before it are undone.
  return db.Transaction([&](database::Tx& tx) -> core::Result<ImportCounts> {
    if (auto r = service::CreateTrip(tx, trip); !r) return core::Wrapped("create trip", std::move(r.error()));
    // placesTotal counts the document's places, whether matched or created.
    ImportCounts counts{.placesTotal = std::int64_t(doc.places.size())};
    auto local = matchPlaces(tx, doc.places, trip.GroupID.value_or(""), counts.placesReused);
    if (!local) return std::unexpected(std::move(local.error()));
    // The day count of the trip as inserted, including any dates PlanImport assigned.
    const std::int64_t days = trip.DayCount();
    auto blocks = createBlocks(tx, doc.slots, trip.ID, days);
    if (!blocks) return std::unexpected(std::move(blocks.error()));

    // Day number to container id, so each day's container is looked up once; an empty string means
    // not yet looked up.
    std::unordered_map<std::int64_t, std::string> dayContainers;
    // Translates an access-point id to its local place; an id the document did not carry becomes
    // none, so the stop keeps no arrival or departure.
    auto mapped = [&](const std::optional<std::string>& docPlace) -> std::optional<std::string> {
      if (!docPlace) return std::nullopt;
      auto it = local->find(*docPlace);
      if (it == local->end()) return std::nullopt;
      return it->second;
    };
    for (const auto& tp : doc.tripPlaces) {
      auto place = local->find(tp.PlaceID);
      if (place == local->end()) continue;  // its place was not carried
      std::string container;
      // Uses the trip place's block if its slot became one; a dropped slot, an unknown slot id or
      // no slot falls to the day container.
      if (auto block = tp.SlotID ? blocks->find(*tp.SlotID) : blocks->end(); block != blocks->end()) {
        container = block->second;
      } else {
        // Only days past the trip's end are sent to the shortlist, for example day 6 of a five-day
        // trip becomes day 0; other numbers, negative ones included, go to containerForDay as they
        // are.
        std::int64_t day = tp.DayNumber > days ? 0 : tp.DayNumber;
        auto& cached = dayContainers[day];
        if (cached.empty()) {
          auto found = service::containerForDay(tx, trip.ID, day);
          if (!found) return core::Wrapped(fmt::format("container of day {}", day), std::move(found.error()));
          cached = std::move(*found);
        }
        container = cached;
      }
      // The document's is_backup becomes the stop's alternative flag, and access points use the
      // mapped local ids.
      model::TripStop stop{.TripID = trip.ID,
                           .ContainerID = container,
                           .PlaceID = place->second,
                           .Order = tp.Order,
                           .IsAlternative = tp.IsBackup,
                           .PersonalNotes = tp.PersonalNotes,
                           .TransitFromPrev = tp.TransitFromPrev,
                           .TransitModeOverride = tp.TransitModeOverride,
                           .ArrivalPlaceID = mapped(tp.ArrivalPlaceID),
                           .DeparturePlaceID = mapped(tp.DeparturePlaceID),
                           .VisitedAt = tp.VisitedAt};
      if (auto r = service::CreateStop(tx, stop); !r) return core::Wrapped("create stop", std::move(r.error()));
    }
    return counts;
  });
}

}  // namespace areas::trips
