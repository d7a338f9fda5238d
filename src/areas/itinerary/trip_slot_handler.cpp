// TripSlotHandler: the blocks of a trip, answered as slots. After the trip
// access check, failures are refusals with named codes, and database
// failures named 500s that keep their cause.
#include <algorithm>
#include <array>

#include "areas/common/fields.h"
#include "areas/itinerary/handlers.h"
#include "areas/itinerary/store.h"
#include "logging/logger.h"
#include "middleware/access.h"
#include "model/model.h"
#include "service/itinerary.h"
#include "service/trip_days.h"
#include "service/trips.h"

namespace areas::itinerary {
namespace {

namespace json = boost::json;

// The values of a block's slot_type.
constexpr std::array<std::string_view, 7> kBlockTypes = {"breakfast",     "sightseeing", "lunch", "afternoon_tea",
                                                         "dinner",        "accommodation", "free"};

// Exact, case-sensitive match against the seven values above, so "Lunch" or " lunch" is refused as
// INVALID_SLOT_TYPE.
bool isBlockType(std::string_view t) { return std::find(kBlockTypes.begin(), kBlockTypes.end(), t) != kBlockTypes.end(); }

// Refusals answer the client with the status, message and code given; every lookup below that
// finds no trip, slot or place ends in one of the 404s here.
constexpr core::Refusal kTripNotFound{404, "trip not found", "TRIP_NOT_FOUND"};
constexpr core::Refusal kBlockNotFound{404, "slot not found", "SLOT_NOT_FOUND"};
constexpr core::Refusal kInvalidBody{400, "invalid request body", "INVALID_BODY"};
constexpr core::Refusal kMissingBlockType{400, "slot_type is required", "MISSING_SLOT_TYPE"};
constexpr core::Refusal kInvalidDay{400, "day_number is outside the trip's dates", "INVALID_DAY_NUMBER"};
constexpr core::Refusal kInvalidBlockType{400, "invalid slot_type", "INVALID_SLOT_TYPE"};
constexpr core::Refusal kMissingPlaceID{400, "place_id is required", "MISSING_PLACE_ID"};
constexpr core::Refusal kPlaceNotFound{404, "place not found", "PLACE_NOT_FOUND"};
// Named failures are the 500s, and each call site passes the underlying error along with them.
// kAddPlaceFailed shares the code CREATE_FAILED with kCreateFailed and differs only in its
// message.
constexpr core::NamedFailure kCreateFailed{500, "failed to create slot", "CREATE_FAILED"};
constexpr core::NamedFailure kListFailed{500, "failed to list slots", "LIST_FAILED"};
constexpr core::NamedFailure kUpdateFailed{500, "failed to update slot", "UPDATE_FAILED"};
constexpr core::NamedFailure kDeleteFailed{500, "failed to delete slot", "DELETE_FAILED"};
constexpr core::NamedFailure kAddPlaceFailed{500, "failed to add place to slot", "CREATE_FAILED"};

// A lookup that either found the row, found none, or failed.
template <class T>
using Lookup = core::Result<std::optional<T>>;

// Turns a Result<T> into three outcomes: the row, an empty optional when the error Is
// database::kNoRows, or the original error. Callers that test !r || !*r answer a failed lookup and
// a missing row with the same refusal.
template <class T>
Lookup<T> optionalRow(core::Result<T> r) {
  if (r) return std::optional<T>(std::move(*r));
  if (r.error().Is(database::kNoRows)) return std::optional<T>();
  return core::Fail(r.error());
}

// The lookup is keyed by trip and block id together, so a block id that belongs to another trip
// comes back as no row.
Lookup<model::TripContainer> findBlock(const database::Handle& db, std::string_view tripID, std::string_view id) {
  return optionalRow(service::blockContainer(db, tripID, id));
}

// Every field is optional so that an absent key can be told apart from 0 or "": Create insists on
// day and slot_type, while Update writes only the keys that were sent.
struct BlockBody {
  std::optional<std::int64_t> day, order;
  std::optional<std::string> slotType, startTime, endTime;
};

// All fields are read before Check runs once, so any field BodyFields rejects makes the whole body
// kInvalidBody. Start and end times are read as single lines.
core::Result<BlockBody> parseBlock(const http::Context& c) {
  auto body = c.JSONBody();
  if (!body) return core::Refuse(kInvalidBody);
  BodyFields f(*body);
  BlockBody b{f.Int("day_number"), f.Int("order"), f.String("slot_type"), f.String("start_time", Text::Line),
             f.String("end_time", Text::Line)};
  if (auto r = f.Check(kInvalidBody); !r) return core::Fail(r.error());
  return b;
}

// Days count from 1 and include the last day: with DayCount() 3, days 1 to 3 pass and 0 or 4 fail.
bool dayInTrip(const model::Trip& trip, std::int64_t day) { return day >= 1 && day <= trip.DayCount(); }

}  // namespace

// Write access is checked first, then the trip, the body and its fields in that order. A body
// lacking both slot_type and day_number gets MISSING_SLOT_TYPE, because that test comes first.
core::Result<void> TripSlotHandler::Create(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Refuse(kTripNotFound);
  auto body = parseBlock(c);
  if (!body) return core::Fail(body.error());
  // An empty slot_type counts as missing. Past this line slotType holds a non-empty value, which
  // the checks below dereference.
  if (body->slotType.value_or("").empty()) return core::Refuse(kMissingBlockType);
  // A missing day_number becomes 0, so it fails dayInTrip and is refused as INVALID_DAY_NUMBER.
  if (!dayInTrip(*trip, body->day.value_or(0))) return core::Refuse(kInvalidDay);
  if (!isBlockType(*body->slotType)) return core::Refuse(kInvalidBlockType);

  model::TripContainer block;
  block.TripID = tripID;
  block.Kind = model::kContainerBlock;
  block.DayNumber = *body->day;
  block.SlotType = *body->slotType;
  // Absent times are stored as empty strings and an absent order as 0.
  block.StartTime = body->startTime.value_or("");
  block.EndTime = body->endTime.value_or("");
  block.Order = body->order.value_or(0);
  if (auto r = service::CreateBlock(db_, block); !r) return core::Fail(kCreateFailed, std::move(r.error()));
  logging::Info("trip slot created", {{"slot_id", block.ID}, {"trip_id", tripID}, {"type", block.SlotType}});
  return c.JSON(201, BlockJSON(block));
}

// Only read access is needed, and the trip itself is not loaded; a trip with no blocks answers
// {"data": []}.
core::Result<void> TripSlotHandler::List(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, false); !r) return r;
  auto blocks = ListBlocks(db_, tripID);
  if (!blocks) return core::Fail(kListFailed, std::move(blocks.error()));
  json::array data;
  data.reserve(blocks->size());
  for (const auto& b : *blocks) data.emplace_back(BlockJSON(b));
  return c.JSON(200, json::object{{"data", std::move(data)}});
}

// A partial update: each field that was sent is validated as it is collected, so a bad day or
// slot_type refuses the request before anything is written.
core::Result<void> TripSlotHandler::Update(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Refuse(kTripNotFound);
  auto block = findBlock(db_, tripID, c.Param("blockId"));
  // A failed lookup is answered SLOT_NOT_FOUND, just as a missing row is.
  if (!block || !*block) return core::Refuse(kBlockNotFound);
  auto body = parseBlock(c);
  if (!body) return core::Fail(body.error());

  model::Assignments changes;
  if (body->day) {
    if (!dayInTrip(*trip, *body->day)) return core::Refuse(kInvalidDay);
    changes.emplace_back("day_number", *body->day);
  }
  if (body->slotType) {
    if (!isBlockType(*body->slotType)) return core::Refuse(kInvalidBlockType);
    changes.emplace_back("slot_type", *body->slotType);
  }
  if (body->startTime) changes.emplace_back("start_time", *body->startTime);
  if (body->endTime) changes.emplace_back("end_time", *body->endTime);
  if (body->order) changes.emplace_back("order", *body->order);
  // The block's stops belong to it, so they move with it to its new day.
  if (!changes.empty()) {
    if (auto r = service::UpdateBlock(db_, **block, changes); !r) return core::Fail(kUpdateFailed, std::move(r.error()));
  }
  // The reply is read back from the store, so it shows the row as saved rather than the values in
  // the request.
  auto reread = findBlock(db_, tripID, (*block)->ID);
  if (!reread || !*reread) return core::Refuse(kBlockNotFound);
  return c.JSON(200, BlockJSON(**reread));
}

// Delete does not load the trip; the block lookup alone decides the 404.
core::Result<void> TripSlotHandler::Delete(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto block = findBlock(db_, tripID, c.Param("blockId"));
  if (!block || !*block) return core::Refuse(kBlockNotFound);
  // b refers into block, which lives until the method ends, so both the transaction lambda and the
  // log line can use it.
  const model::TripContainer& b = **block;

  // Its stops go to the day's own container as plain stops, orders kept.
  auto done = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // ContainerDay(b) picks the day whose container receives the stops. If that lookup fails,
    // DeleteBlock is never called and the block keeps its stops.
    auto target = service::containerForDay(tx, tripID, ContainerDay(b));
    if (!target) return core::Fail(target.error());
    return service::DeleteBlock(tx, b.ID, *target);
  });
  if (!done) return core::Fail(kDeleteFailed, std::move(done.error()));
  logging::Info("trip slot deleted", {{"slot_id", b.ID}, {"trip_id", tripID}});
  return c.NoContent(204);
}

// Checks run in this order: access, block, body, place_id, the place, the trip and the place's
// group. A place outside the trip's group is refused exactly like one that does not exist.
core::Result<void> TripSlotHandler::AddPlace(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, true); !r) return r;
  auto block = findBlock(db_, tripID, c.Param("blockId"));
  if (!block || !*block) return core::Refuse(kBlockNotFound);
  auto parsed = c.JSONBody();
  if (!parsed) return core::Refuse(kInvalidBody);
  BodyFields f(*parsed);
  std::string placeID = f.String("place_id").value_or("");
  bool isBackup = f.Bool("is_backup").value_or(false);
  // Valid is asked only after both reads. Leaving out is_backup means false.
  if (!f.Valid()) return core::Refuse(kInvalidBody);
  if (placeID.empty()) return core::Refuse(kMissingPlaceID);
  // An id that fails IsID is never queried and reads as PLACE_NOT_FOUND; a failed query reads the
  // same way.
  auto place = IsID(placeID) ? optionalRow(model::FindByID<model::Place>(db_, placeID)) : std::optional<model::Place>();
  if (!place || !*place) return core::Refuse(kPlaceNotFound);
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Refuse(kTripNotFound);
  if (!InTripGroup(*trip, (*place)->GroupID)) return core::Refuse(kPlaceNotFound);

  // The look-up and the append share a transaction, so that on SQLite two
  // concurrent adds neither both insert nor tie in order.
  const std::string& blockID = (*block)->ID;
  // created tells a fresh stop, answered 201 and logged, from one already in the block, answered
  // 200.
  struct Added {
    model::TripStop stop;
    bool created = false;
  };
  auto added = db_.Transaction([&](database::Tx& tx) -> core::Result<Added> {
    auto existing = optionalRow(FindStopInContainer(tx, blockID, placeID));
    if (!existing) return core::Fail(existing.error());
    // Adding a place that is already in the block returns that stop unchanged; the is_backup sent
    // with this request is ignored.
    if (*existing) return Added{std::move(**existing), false};
    // The new stop goes after the block's existing stops, at the order nextOrderIn gives.
    auto next = service::nextOrderIn(tx, blockID);
    if (!next) return core::Fail(next.error());
    model::TripStop stop;
    stop.TripID = tripID;
    stop.ContainerID = blockID;
    stop.PlaceID = placeID;
    stop.Order = *next;
    stop.IsAlternative = isBackup;
    if (auto r = service::CreateStop(tx, stop); !r) return core::Fail(r.error());
    return Added{std::move(stop), true};
  });
  if (!added) return core::Fail(kAddPlaceFailed, std::move(added.error()));
  if (!added->created) return c.JSON(200, StopJSON(added->stop, **block));
  logging::Info("place added to slot", {{"slot_id", blockID}, {"place_id", placeID}, {"is_backup", isBackup}});
  return c.JSON(201, StopJSON(added->stop, **block));
}

}  // namespace areas::itinerary
