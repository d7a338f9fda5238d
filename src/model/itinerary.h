// The itinerary: day containers and the stops in them, and the shapes the
// API answers them in (a stop as a "trip place", a block as a "slot").
// Declared once in itinerary.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/types.h"

namespace model {

// Container kinds.
inline constexpr std::string_view kContainerShortlist = "shortlist";
inline constexpr std::string_view kContainerUnscheduled = "unscheduled";
inline constexpr std::string_view kContainerBlock = "block";

struct TripContainer {
  std::string ID;
  std::string TripID;
  std::string Kind;
  std::optional<std::int64_t> DayNumber;
  std::string SlotType;
  std::string StartTime;
  std::string EndTime;
  std::int64_t Order = 0;
  Time CreatedAt;
};

struct TripStop {
  std::string ID;
  std::string TripID;
  std::string ContainerID;
  std::string PlaceID;
  std::int64_t Order = 0;
  bool IsAlternative = false;
  std::string PersonalNotes;
  JSON TransitFromPrev;
  OptString TransitModeOverride;
  OptString ArrivalPlaceID;
  OptString DeparturePlaceID;
  OptTime VisitedAt;
  Time CreatedAt;
};

struct TripSlot {
  std::string ID;
  std::string TripID;
  std::int64_t DayNumber = 0;
  std::string SlotType;
  std::string StartTime;
  std::string EndTime;
  std::int64_t Order = 0;
  Time CreatedAt;
};

struct TripPlace {
  std::string ID;
  std::string TripID;
  std::string PlaceID;
  OptString SlotID;
  std::int64_t DayNumber = 0;
  std::int64_t Order = 0;
  bool IsBackup = false;
  std::string PersonalNotes;
  JSON TransitFromPrev;
  OptString TransitModeOverride;
  OptString ArrivalPlaceID;
  OptString DeparturePlaceID;
  OptTime VisitedAt;
  Time CreatedAt;

  std::optional<TripSlot> Slot;  // JSON `slot` when loaded; not a column
};

template <> const Entity<TripContainer>& Describe<TripContainer>();
template <> const Entity<TripStop>& Describe<TripStop>();
template <> const Entity<TripSlot>& Describe<TripSlot>();
template <> const Entity<TripPlace>& Describe<TripPlace>();

// JSON with `slot` when loaded.
boost::json::object ToJSON(const TripPlace& p);

}  // namespace model
