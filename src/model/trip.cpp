/*
 * Maps trips and trip memberships to tables, computes calendar-day spans of trip dates, and fills
 * a new trip's cross-installation identity. Day arithmetic first reduces each time to midnight UTC
 * of its own local calendar date. Subtracting two such midnights then gives whole days.
 * BeforeCreate only fills fields that are still empty.
 */
#include "model/trip.h"

#include <chrono>

#include "model/declare.h"
#include "model/id.h"
#include "model/server.h"

namespace model {

template <>
const Entity<Trip>& Describe<Trip>() {
  static const Entity<Trip> e("trips",
                              {
                                  F(&Trip::ID, id()),
                                  F(&Trip::UserID, Col("user_id", kUuid).Index()),
                                  F(&Trip::Title, Col("title", kText).NotNull()),
                                  F(&Trip::Destination, Col("destination", kText)),
                                  F(&Trip::StartDate, Col("start_date", kTime)),
                                  F(&Trip::EndDate, Col("end_date", kTime)),
                                  F(&Trip::Status, Col("status", kText).NotNull().Default("'planning'")),
                                  F(&Trip::CoverPhotoURL, Col("cover_photo_url", kText), kOmit),
                                  F(&Trip::AISuggestions, Col("ai_suggestions", kJson), kOmit),
                                  F(&Trip::GroupID, Col("group_id", kUuid).Index(), kOmit),
                                  F(&Trip::UID, Col("uid", kText).Index(), kOmit),
                                  F(&Trip::OriginServerID, Col("origin_server_id", kText), kOmit),
                                  F(&Trip::CreatedAt, Col("created_at", kTime)),
                                  F(&Trip::UpdatedAt, Col("updated_at", kTime)),
                                  F(&Trip::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
                              },
                              {}, {fk("fk_trips_user", "user_id", "users")});
  return e;
}

template <>
const Entity<TripMember>& Describe<TripMember>() {
  static const Entity<TripMember> e(
      "trip_members",
      {
          F(&TripMember::ID, id()),
          F(&TripMember::TripID, Col("trip_id", kUuid).NotNull().Index()),
          F(&TripMember::UserID, Col("user_id", kUuid).NotNull().Index()),
          F(&TripMember::Role, Col("role", kText).NotNull().Default("'viewer'")),
          F(&TripMember::CreatedAt, Col("created_at", kTime)),
      },
      {{"idx_trip_members_trip_user", {"trip_id", "user_id"}, true}},
      {fk("fk_trip_members_trip", "trip_id", "trips"), fk("fk_trip_members_user", "user_id", "users")});
  return e;
}

// Local() keeps the wall-clock date in t's own offset. Example: 23:30 at offset -05:00 is 04:30
// UTC on the next day, but flooring the local time gives midnight of the earlier date. That date
// is then rebuilt as an instant with offset 0.
Time midnightUTC(const Time& t) {
  auto day = std::chrono::floor<std::chrono::days>(t.Local());
  return Time{Time::Instant(day.time_since_epoch()), 0};
}

std::int64_t CalendarDaysBetween(const Time& from, const Time& to) {
  // Both are midnights, so the span is whole days.
  return std::chrono::duration_cast<std::chrono::days>(midnightUTC(to).instant - midnightUTC(from).instant).count();
}

// Adding 1 counts both ends. A trip that starts and ends on the same date gives d=0 and so 1 day.
// An end one date before the start gives d=-1 and so 0. Any larger negative span is also clamped
// to 0.
std::int64_t Trip::DayCount() const {
  if (!StartDate || !EndDate) return 0;
  std::int64_t d = CalendarDaysBetween(*StartDate, *EndDate);
  return d + 1 > 0 ? d + 1 : 0;
}

// Filling only empty fields lets trips that already carry a UID and origin keep them.
// LocalServerID returns "" when no identity row exists, so OriginServerID can stay empty. This
// never fails.
core::Result<void> Trip::BeforeCreate(const database::Handle& db) {
  if (UID.empty()) UID = NewID();
  if (OriginServerID.empty()) OriginServerID = LocalServerID(db);
  return {};
}

}  // namespace model
