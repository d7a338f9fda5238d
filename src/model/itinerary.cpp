/*
 * Declares the four itinerary tables and the JSON shape of a trip place. Containers hold stops;
 * both rows carry their trip id. Slots and trip places are the shapes the API answers in, and a
 * trip place may point at a slot. Columns carrying .Index() get their own index, and each fk entry
 * becomes a named foreign key to the target table's id. An optional in-memory Slot on TripPlace is
 * added to JSON only by the ToJSON overload at the end.
 */
#include "model/itinerary.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<TripContainer>& Describe<TripContainer>() {
  // day_number is nullable (std::optional in the struct) because a shortlist container has no day.
  // The test migration adds partial unique indexes allowing one shortlist per trip and one
  // unscheduled container per trip and day. "order" is an SQL keyword; the generated statements
  // quote every identifier.
  static const Entity<TripContainer> e(
      "trip_containers",
      {
          F(&TripContainer::ID, id()),
          F(&TripContainer::TripID, Col("trip_id", kUuid).NotNull().Index()),
          F(&TripContainer::Kind, Col("kind", kText).NotNull().Index()),
          F(&TripContainer::DayNumber, Col("day_number", kInt).Index()),
          F(&TripContainer::SlotType, Col("slot_type", kText)),
          F(&TripContainer::StartTime, Col("start_time", kText)),
          F(&TripContainer::EndTime, Col("end_time", kText)),
          F(&TripContainer::Order, Col("order", kInt).NotNull().Default("0")),
          F(&TripContainer::CreatedAt, Col("created_at", kTime)),
      },
      {}, {fk("fk_trip_containers_trip", "trip_id", "trips")});
  return e;
}

template <>
const Entity<TripStop>& Describe<TripStop>() {
  // A stop is tied by foreign key to its container and its place, not to its trip, although
  // trip_id is required and indexed. The arrival and departure place ids are indexed but have no
  // foreign key, so nothing checks that they exist.
  static const Entity<TripStop> e(
      "trip_stops",
      {
          F(&TripStop::ID, id()),
          F(&TripStop::TripID, Col("trip_id", kUuid).NotNull().Index()),
          F(&TripStop::ContainerID, Col("container_id", kUuid).NotNull().Index()),
          F(&TripStop::PlaceID, Col("place_id", kUuid).NotNull().Index()),
          F(&TripStop::Order, Col("order", kInt).NotNull().Default("0")),
          F(&TripStop::IsAlternative, Col("is_alternative", kBool).NotNull().Default("false")),
          F(&TripStop::PersonalNotes, Col("personal_notes", kText)),
          F(&TripStop::TransitFromPrev, Col("transit_from_prev", kJson), kOmit),
          F(&TripStop::TransitModeOverride, Col("transit_mode_override", kText), kOmit),
          F(&TripStop::ArrivalPlaceID, Col("arrival_place_id", kUuid).Index(), kOmit),
          F(&TripStop::DeparturePlaceID, Col("departure_place_id", kUuid).Index(), kOmit),
          F(&TripStop::VisitedAt, Col("visited_at", kTime)),
          F(&TripStop::CreatedAt, Col("created_at", kTime)),
      },
      {},
      {fk("fk_trip_stops_container", "container_id", "trip_containers"),
       fk("fk_trip_stops_place", "place_id", "places")});
  return e;
}

template <>
const Entity<TripSlot>& Describe<TripSlot>() {
  // Unlike a container, a slot always has a day, since day_number is NOT NULL with no default.
  static const Entity<TripSlot> e("trip_slots",
                                  {
                                      F(&TripSlot::ID, id()),
                                      F(&TripSlot::TripID, Col("trip_id", kUuid).NotNull().Index()),
                                      F(&TripSlot::DayNumber, Col("day_number", kInt).NotNull()),
                                      F(&TripSlot::SlotType, Col("slot_type", kText).NotNull()),
                                      F(&TripSlot::StartTime, Col("start_time", kText)),
                                      F(&TripSlot::EndTime, Col("end_time", kText)),
                                      F(&TripSlot::Order, Col("order", kInt).NotNull().Default("0")),
                                      F(&TripSlot::CreatedAt, Col("created_at", kTime)),
                                  },
                                  {}, {fk("fk_trip_slots_trip", "trip_id", "trips")});
  return e;
}

template <>
const Entity<TripPlace>& Describe<TripPlace>() {
  // Three foreign keys tie a trip place to its trip, its place and, when slot_id is set, its slot.
  // slot_id is nullable, so a place may sit outside any slot.
  static const Entity<TripPlace> e(
      "trip_places",
      {
          F(&TripPlace::ID, id()),
          F(&TripPlace::TripID, Col("trip_id", kUuid).NotNull().Index()),
          F(&TripPlace::PlaceID, Col("place_id", kUuid).NotNull().Index()),
          F(&TripPlace::SlotID, Col("slot_id", kUuid).Index()),
          F(&TripPlace::DayNumber, Col("day_number", kInt).NotNull()),
          F(&TripPlace::Order, Col("order", kInt).NotNull().Default("0")),
          F(&TripPlace::IsBackup, Col("is_backup", kBool).Default("false")),
          F(&TripPlace::PersonalNotes, Col("personal_notes", kText)),
          F(&TripPlace::TransitFromPrev, Col("transit_from_prev", kJson), kOmit),
          F(&TripPlace::TransitModeOverride, Col("transit_mode_override", kText), kOmit),
          F(&TripPlace::ArrivalPlaceID, Col("arrival_place_id", kUuid).Index(), kOmit),
          F(&TripPlace::DeparturePlaceID, Col("departure_place_id", kUuid).Index(), kOmit),
          F(&TripPlace::VisitedAt, Col("visited_at", kTime)),
          F(&TripPlace::CreatedAt, Col("created_at", kTime)),
      },
      {},
      {fk("fk_trip_places_trip", "trip_id", "trips"), fk("fk_trip_places_place", "place_id", "places"),
       fk("fk_trip_places_slot", "slot_id", "trip_slots")});
  return e;
}

// FieldsToJSON emits only the declared columns, so Slot, which has no column, is added here.
// slot_id is always present and is null when unset.
boost::json::object ToJSON(const TripPlace& p) {
  auto out = FieldsToJSON(p);
  // The key "slot" appears only when Slot is loaded, holding the slot's own column JSON.
  if (p.Slot) out["slot"] = FieldsToJSON(*p.Slot);
  return out;
}

}  // namespace model
