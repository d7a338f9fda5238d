// The stored entities. Each is declared once in entities.cpp (Describe<E>),
// which drives its table, its row mapping and its JSON; see entity.h for
// the generic operations.
//
// Member initialisers equal the column defaults, so an entity built in code
// writes what the database would have filled in. Optional columns are
// std::optional; JSON map columns are JSON (boost::json::object).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "model/entity.h"

namespace model {

using Time = core::Time;
using OptTime = std::optional<core::Time>;
using OptString = std::optional<std::string>;

struct User {
  std::string ID;
  std::string Name;
  std::string Email;
  OptString IdentityHash;  // hidden
  std::string PasswordHash;  // hidden
  std::string Role = "member";
  bool IsGuest = false;
  bool AllowPaidAPI = false;
  bool IsActive = true;
  std::string APITokenHash;  // hidden
  JSON Preferences;
  Time CreatedAt;
  Time UpdatedAt;
  OptTime DeletedAt;  // hidden; soft delete
};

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
  // LocalServerID read through `db`.
  core::Result<void> BeforeCreate(const database::Handle& db);
  // EnsureTripDays(db, ID, DayCount()).
  core::Result<void> AfterSave(const database::Handle& db);
};

struct TripMember {
  std::string ID;
  std::string TripID;
  std::string UserID;
  std::string Role = "viewer";
  Time CreatedAt;
};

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

struct TripAlbum {
  std::string TripID;
  std::string AlbumID;
};

struct TripTodoAssignee {
  std::string TodoID;
  std::string UserID;
  OptTime DoneAt;
  OptTime LastNotifiedAt;  // hidden
};

struct TripTodo {
  std::string ID;
  std::string TripID;
  std::string Title;
  std::string CreatedBy;
  OptTime DueAt;
  OptTime RemindAt;
  std::int64_t RemindIntervalMinutes = 0;
  Time CreatedAt;
  Time UpdatedAt;

  std::vector<TripTodoAssignee> Assignees;  // JSON `assignees`; not a column
};

struct Place {
  std::string ID;
  OptString GroupID;
  std::string Name;
  double Lat = 0;
  double Lng = 0;
  std::string Category;
  std::string Country;
  std::string City;
  std::string Address;
  std::string Notes;
  JSON Metadata;
  std::string GoogleMapsURL;
  OptString GooglePlaceID;
  OptString PhotoURL;
  std::optional<double> Rating;
  std::string Status = "active";
  std::string Source = "manual";
  Time CreatedAt;
  Time UpdatedAt;
  OptTime DeletedAt;  // hidden; soft delete
};

// Nearby-search result: a Place plus its distance; not a table.
struct PlaceWithDistance : Place {
  double DistanceMeters = 0;

  core::Result<void> BeforeCreate(const database::Handle&);  // fills an empty ID
};

struct PlaceInteraction {
  std::string ID;
  std::string UserID;
  std::string PlaceID;
  std::string Type;
  std::optional<std::int64_t> Rating;
  Time CreatedAt;
};

struct Photo {
  std::string ID;
  OptString TripID;
  OptString UserID;  // the uploader
  OptString AlbumID;
  OptString PlaceID;
  std::string R2Key;
  std::string ThumbnailKey;
  std::string PreviewKey;
  std::string MediaType = "photo";
  double Lat = 0;
  double Lng = 0;
  OptTime TakenAt;
  JSON ExifData;
  Time CreatedAt;
};

struct Album {
  std::string ID;
  OptString GroupID;
  std::string Title;
  std::string Description;
  OptString CoverPhotoID;
  Time CreatedAt;
  Time UpdatedAt;
};

struct Event {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Venue;
  std::string ImageURL;
  double Lat = 0;
  double Lng = 0;
  OptTime StartTime;
  OptTime EndTime;
  std::string Category;
  std::string SourceID;
  std::string SourceURL;
  JSON RawData;
  Time CreatedAt;
};

struct Group {
  std::string ID;
  std::string Name;
  std::string CreatedBy;
  Time CreatedAt;
};

struct GroupMember {
  std::string ID;
  std::string GroupID;
  std::string UserID;
  std::string Nickname;
  std::string Role = "member";
  Time CreatedAt;
};

struct GroupMessage {
  std::string ID;
  std::string GroupID;
  std::string UserID;
  std::string Content;
  Time CreatedAt;
};

struct InboxItem {
  std::string ID;
  std::string URL;
  std::string Note;
  std::string Kind = "auto";
  std::string Status = "pending";
  JSON Result;
  std::string CreatedBy;
  Time CreatedAt;
  OptTime ProcessedAt;
};

struct DeviceToken {
  std::string ID;
  std::string UserID;
  std::string Name;
  std::string Kind = "user";
  std::string TokenHash;  // hidden
  Time CreatedAt;
  OptTime LastSeenAt;
  OptTime RevokedAt;
};

// Keyed by its hash; no id and no hook (the creator sets TokenHash).
struct PairingToken {
  std::string TokenHash;  // hidden
  OptString UserID;
  OptString TripID;
  std::string TripRole;
  OptString GroupID;
  std::string DeviceName;   // hidden
  std::string InviteeName;  // hidden
  bool MultiUse = false;    // hidden
  Time ExpiresAt;
  OptTime UsedAt;
  Time CreatedAt;
  OptString ConsumedIdempotencyKey;  // hidden
  OptString ConsumedDeviceTokenID;   // hidden
};

struct InviteToken {
  std::string ID;
  std::string HubInviteID;
  std::string UserID;
  std::string Token;
  std::string Label;
  Time CreatedAt;
};

struct PushSubscription {
  std::string ID;
  std::string UserID;
  std::string DeviceTokenID;
  std::string Endpoint;
  std::string P256dh;  // hidden
  std::string Auth;    // hidden
  Time CreatedAt;
  OptTime LastUsedAt;
};

struct AppSetting {
  std::string Key;
  std::string Value;
};

struct ServerIdentity {
  std::string ServerID;
  std::string PublicKey;  // hidden
  std::string SecretKey;  // hidden
  Time CreatedAt;
};

template <> const Entity<User>& Describe<User>();
template <> const Entity<Trip>& Describe<Trip>();
template <> const Entity<TripMember>& Describe<TripMember>();
template <> const Entity<TripContainer>& Describe<TripContainer>();
template <> const Entity<TripStop>& Describe<TripStop>();
template <> const Entity<TripSlot>& Describe<TripSlot>();
template <> const Entity<TripPlace>& Describe<TripPlace>();
template <> const Entity<TripAlbum>& Describe<TripAlbum>();
template <> const Entity<TripTodo>& Describe<TripTodo>();
template <> const Entity<TripTodoAssignee>& Describe<TripTodoAssignee>();
template <> const Entity<Place>& Describe<Place>();
template <> const Entity<PlaceInteraction>& Describe<PlaceInteraction>();
template <> const Entity<Photo>& Describe<Photo>();
template <> const Entity<Album>& Describe<Album>();
template <> const Entity<Event>& Describe<Event>();
template <> const Entity<Group>& Describe<Group>();
template <> const Entity<GroupMember>& Describe<GroupMember>();
template <> const Entity<GroupMessage>& Describe<GroupMessage>();
template <> const Entity<InboxItem>& Describe<InboxItem>();
template <> const Entity<DeviceToken>& Describe<DeviceToken>();
template <> const Entity<PairingToken>& Describe<PairingToken>();
template <> const Entity<InviteToken>& Describe<InviteToken>();
template <> const Entity<PushSubscription>& Describe<PushSubscription>();
template <> const Entity<AppSetting>& Describe<AppSetting>();
template <> const Entity<ServerIdentity>& Describe<ServerIdentity>();

// The 25 entity tables as the live model declares them (for comparing with
// the migrated schema).
std::vector<TableDef> EntityTables();

// JSON with the extras: `slot` when loaded; `assignees` (always a list);
// the place's fields plus `distance_meters`.
boost::json::object ToJSON(const TripPlace& p);
boost::json::object ToJSON(const TripTodo& t);
boost::json::object ToJSON(const PlaceWithDistance& p);

// A Place row with a `distance_meters` column.
core::Result<PlaceWithDistance> ScanPlaceWithDistance(const database::Row& row);

// ---- Model functions ------------------------------------------------------

// Midnight UTC of t's calendar date in t's own offset.
Time midnightUTC(const Time& t);

// The server_id of the first server_identities row (ascending), or "" when
// there is none or the read fails. Never fails and, on PostgreSQL, never
// spoils the caller's transaction (the read runs in a savepoint).
std::string LocalServerID(const database::Handle& db);

// Gives the trip its shortlist (order 0) and one "unscheduled" container
// (order -1) for each day 1..dayCount that lacks one, in one insert that
// skips rows colliding with an existing default container (migration 3's
// partial unique indexes). Never removes containers.
core::Result<void> EnsureTripDays(const database::Handle& db, std::string_view tripID, std::int64_t dayCount);

}  // namespace model
