// Trips, their members, and the calendar-day arithmetic of their dates.
// Declared once in trip.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/types.h"

namespace model {

struct Trip {
  std::string ID;
  std::string UserID;
  std::string Title;
  std::string Destination;
  OptTime StartDate;
  OptTime EndDate;
  std::string Status = "planning";
  std::string CoverPhotoURL;
  JSON AISuggestions;
  OptString GroupID;
  std::string UID;             // identity across installations
  std::string OriginServerID;  // server id of the installation that made it
  Time CreatedAt;
  Time UpdatedAt;
  OptTime DeletedAt;  // hidden; soft delete

  // Calendar days from start to end (both counted), by the calendar date in
  // each time's own offset; 0 without both dates or when end < start.
  std::int64_t DayCount() const;

  // Fills an empty UID with NewID and an empty OriginServerID with
  // LocalServerID read through `db`. (The day containers are the trips
  // service's: service::CreateTrip and SaveTrip.)
  core::Result<void> BeforeCreate(const database::Handle& db);
};

struct TripMember {
  std::string ID;
  std::string TripID;
  std::string UserID;
  std::string Role = "viewer";
  Time CreatedAt;
};

template <> const Entity<Trip>& Describe<Trip>();
template <> const Entity<TripMember>& Describe<TripMember>();

// Midnight UTC of t's calendar date in t's own offset.
Time midnightUTC(const Time& t);

// Calendar days from `from` to `to` (negative when `to` is earlier), each
// by its calendar date in its own offset.
std::int64_t CalendarDaysBetween(const Time& from, const Time& to);

}  // namespace model
