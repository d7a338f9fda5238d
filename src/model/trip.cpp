#include "model/trip.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <span>

#include "model/declare.h"
#include "model/id.h"
#include "model/itinerary.h"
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

Time midnightUTC(const Time& t) {
  auto day = std::chrono::floor<std::chrono::days>(t.Local());
  return Time{Time::Instant(day.time_since_epoch()), 0};
}

std::int64_t CalendarDaysBetween(const Time& from, const Time& to) {
  // Both are midnights, so the span is whole days.
  return std::chrono::duration_cast<std::chrono::days>(midnightUTC(to).instant - midnightUTC(from).instant).count();
}

std::int64_t Trip::DayCount() const {
  if (!StartDate || !EndDate) return 0;
  std::int64_t d = CalendarDaysBetween(*StartDate, *EndDate);
  return d + 1 > 0 ? d + 1 : 0;
}

core::Result<void> Trip::BeforeCreate(const database::Handle& db) {
  if (UID.empty()) UID = NewID();
  if (OriginServerID.empty()) OriginServerID = LocalServerID(db);
  return {};
}

core::Result<void> Trip::AfterSave(const database::Handle& db) {
  return EnsureTripDays(db, ID, DayCount());
}

core::Result<void> EnsureTripDays(const database::Handle& db, std::string_view tripID, std::int64_t dayCount) {
  auto rows = db.Query("SELECT kind, day_number FROM trip_containers WHERE trip_id = ? AND kind IN ('unscheduled', 'shortlist')",
                       tripID);
  if (!rows) return std::unexpected(std::move(rows.error()));
  bool hasShortlist = false;
  std::set<std::int64_t> days;
  for (const auto& row : *rows) {
    auto kind = row.Get<std::string>(0);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == kContainerShortlist) {
      hasShortlist = true;
      continue;
    }
    auto day = row.Get<std::optional<std::int64_t>>(1);
    if (!day) return std::unexpected(std::move(day.error()));
    if (*day) days.insert(**day);
  }

  std::vector<TripContainer> add;
  add.reserve(size_t(std::max<std::int64_t>(dayCount, 0)) + 1);
  if (!hasShortlist) {
    TripContainer c;
    c.TripID = std::string(tripID);
    c.Kind = kContainerShortlist;
    c.Order = 0;
    add.push_back(std::move(c));
  }
  for (std::int64_t d = 1; d <= dayCount; ++d) {
    if (days.contains(d)) continue;
    TripContainer c;
    c.TripID = std::string(tripID);
    c.Kind = kContainerUnscheduled;
    c.DayNumber = d;
    c.Order = -1;
    add.push_back(std::move(c));
  }
  // One statement for any real trip; only trips of thousands of days are
  // split, to stay below both engines' limits on statement parameters.
  constexpr size_t kRowsPerStatement = 2000;
  for (size_t at = 0; at < add.size(); at += kRowsPerStatement) {
    std::span<TripContainer> part(add.data() + at, std::min(kRowsPerStatement, add.size() - at));
    auto n = CreateMany<TripContainer>(db, part, database::OnConflict::Ignore());
    if (!n) return std::unexpected(std::move(n.error()));
  }
  return {};
}

}  // namespace model
