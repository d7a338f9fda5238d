/*
 * Describes every stored record for the database layer and JSON output, adds the JSON shapes and
 * the row scan that plain field lists cannot express, and keeps a trip's day containers in step
 * with its dates. Each Describe<E> builds one static Entity on its first call. It pairs struct
 * members with column definitions, an optional JSON key and a kOmit or kHidden flag, plus indexes
 * and foreign keys. EntityTables gathers the resulting table definitions. Trip::BeforeCreate fills
 * a missing UID and origin server, the latter read from server_identities. Trip::AfterSave passes
 * DayCount to EnsureTripDays, which inserts the shortlist and any missing day containers, in
 * batches that ignore conflicts.
 */
#include "model/entities.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <set>

namespace model {
namespace {

// File-local shorthands, so each declaration below reads as one row: a column kind or a JSON flag
// is a short constant rather than a qualified enum value.
constexpr Kind kUuid = Kind::Uuid, kText = Kind::Text, kInt = Kind::Int, kBool = Kind::Bool, kReal = Kind::Real,
               kTime = Kind::Time, kJson = Kind::Json;
constexpr Json kOmit = Json::OmitEmpty, kHidden = Json::Hidden;

// Gives a uuid column named id as the primary key. TripAlbum, TripTodoAssignee, PairingToken,
// AppSetting and ServerIdentity skip it and declare their own key columns instead.
ColumnDef id() {
  return Col("id", kUuid).PrimaryKey();
}

// The referenced column is always id, so a target table must use the id() key. Every call below
// names such a table.
ForeignKeyDef fk(std::string name, std::string column, std::string refTable) {
  return {std::move(name), std::move(column), std::move(refTable), "id"};
}

}  // namespace

template <>
const Entity<User>& Describe<User>() {
  // email is required and unique, and identity_hash is unique but may be null. password_hash and
  // api_token_hash default to '' and carry kHidden with no JSON key, as does the indexed
  // deleted_at. preferences defaults to an empty JSON object.
  static const Entity<User> e("users", {
      F(&User::ID, id(), "id"),
      F(&User::Name, Col("name", kText).NotNull().Default("''"), "name"),
      F(&User::Email, Col("email", kText).NotNull().Unique(), "email"),
      F(&User::IdentityHash, Col("identity_hash", kText).Unique(), kHidden),
      F(&User::PasswordHash, Col("password_hash", kText).NotNull().Default("''"), kHidden),
      F(&User::Role, Col("role", kText).NotNull().Default("'member'"), "role"),
      F(&User::IsGuest, Col("is_guest", kBool).NotNull().Default("false"), "is_guest"),
      F(&User::AllowPaidAPI, Col("allow_paid_api", kBool).NotNull().Default("false"), "allow_paid_api"),
      F(&User::IsActive, Col("is_active", kBool).NotNull().Default("true"), "is_active"),
      F(&User::APITokenHash, Col("api_token_hash", kText).Default("''").Index(), kHidden),
      F(&User::Preferences, Col("preferences", kJson).Default("'{}'"), "preferences"),
      F(&User::CreatedAt, Col("created_at", kTime), "created_at"),
      F(&User::UpdatedAt, Col("updated_at", kTime), "updated_at"),
      F(&User::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
  });
  return e;
}

template <>
const Entity<Trip>& Describe<Trip>() {
  // start_date and end_date are nullable, and DayCount yields 0 when either is missing. uid and
  // origin_server_id have no defaults; BeforeCreate fills them when they are empty. status
  // defaults to 'planning'.
  static const Entity<Trip> e("trips",
                              {
                                  F(&Trip::ID, id(), "id"),
                                  F(&Trip::UserID, Col("user_id", kUuid).Index(), "user_id"),
                                  F(&Trip::Title, Col("title", kText).NotNull(), "title"),
                                  F(&Trip::Destination, Col("destination", kText), "destination"),
                                  F(&Trip::StartDate, Col("start_date", kTime), "start_date"),
                                  F(&Trip::EndDate, Col("end_date", kTime), "end_date"),
                                  F(&Trip::Status, Col("status", kText).NotNull().Default("'planning'"), "status"),
                                  F(&Trip::CoverPhotoURL, Col("cover_photo_url", kText), "cover_photo_url", kOmit),
                                  F(&Trip::AISuggestions, Col("ai_suggestions", kJson), "ai_suggestions", kOmit),
                                  F(&Trip::GroupID, Col("group_id", kUuid).Index(), "group_id", kOmit),
                                  F(&Trip::UID, Col("uid", kText).Index(), "uid", kOmit),
                                  F(&Trip::OriginServerID, Col("origin_server_id", kText), "origin_server_id", kOmit),
                                  F(&Trip::CreatedAt, Col("created_at", kTime), "created_at"),
                                  F(&Trip::UpdatedAt, Col("updated_at", kTime), "updated_at"),
                                  F(&Trip::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
                              },
                              {}, {fk("fk_trips_user", "user_id", "users")});
  return e;
}

template <>
const Entity<TripMember>& Describe<TripMember>() {
  // The two-column index over trip_id and user_id serves lookups by both at once, and each side
  // also keeps its own single-column index. role defaults to 'viewer'.
  static const Entity<TripMember> e(
      "trip_members",
      {
          F(&TripMember::ID, id(), "id"),
          F(&TripMember::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
          F(&TripMember::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
          F(&TripMember::Role, Col("role", kText).NotNull().Default("'viewer'"), "role"),
          F(&TripMember::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {{"idx_trip_members_trip_user", {"trip_id", "user_id"}, true}},
      {fk("fk_trip_members_trip", "trip_id", "trips"), fk("fk_trip_members_user", "user_id", "users")});
  return e;
}

template <>
const Entity<TripContainer>& Describe<TripContainer>() {
  // day_number is nullable because EnsureTripDays creates the shortlist container without one.
  // kind is indexed because that function filters on trip_id and kind. order defaults to 0, and
  // EnsureTripDays sets 0 for the shortlist and -1 for day containers.
  static const Entity<TripContainer> e(
      "trip_containers",
      {
          F(&TripContainer::ID, id(), "id"),
          F(&TripContainer::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
          F(&TripContainer::Kind, Col("kind", kText).NotNull().Index(), "kind"),
          F(&TripContainer::DayNumber, Col("day_number", kInt).Index(), "day_number"),
          F(&TripContainer::SlotType, Col("slot_type", kText), "slot_type"),
          F(&TripContainer::StartTime, Col("start_time", kText), "start_time"),
          F(&TripContainer::EndTime, Col("end_time", kText), "end_time"),
          F(&TripContainer::Order, Col("order", kInt).NotNull().Default("0"), "order"),
          F(&TripContainer::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {}, {fk("fk_trip_containers_trip", "trip_id", "trips")});
  return e;
}

template <>
const Entity<TripStop>& Describe<TripStop>() {
  // A stop references its container and its place through foreign keys. trip_id is required and
  // indexed, but no foreign key is declared for it. The optional arrival and departure places are
  // indexed and omitted from JSON when empty.
  static const Entity<TripStop> e(
      "trip_stops",
      {
          F(&TripStop::ID, id(), "id"),
          F(&TripStop::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
          F(&TripStop::ContainerID, Col("container_id", kUuid).NotNull().Index(), "container_id"),
          F(&TripStop::PlaceID, Col("place_id", kUuid).NotNull().Index(), "place_id"),
          F(&TripStop::Order, Col("order", kInt).NotNull().Default("0"), "order"),
          F(&TripStop::IsAlternative, Col("is_alternative", kBool).NotNull().Default("false"), "is_alternative"),
          F(&TripStop::PersonalNotes, Col("personal_notes", kText), "personal_notes"),
          F(&TripStop::TransitFromPrev, Col("transit_from_prev", kJson), "transit_from_prev", kOmit),
          F(&TripStop::TransitModeOverride, Col("transit_mode_override", kText), "transit_mode_override", kOmit),
          F(&TripStop::ArrivalPlaceID, Col("arrival_place_id", kUuid).Index(), "arrival_place_id", kOmit),
          F(&TripStop::DeparturePlaceID, Col("departure_place_id", kUuid).Index(), "departure_place_id", kOmit),
          F(&TripStop::VisitedAt, Col("visited_at", kTime), "visited_at"),
          F(&TripStop::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {},
      {fk("fk_trip_stops_container", "container_id", "trip_containers"),
       fk("fk_trip_stops_place", "place_id", "places")});
  return e;
}

template <>
const Entity<TripSlot>& Describe<TripSlot>() {
  // Unlike a container, a slot must always have a day_number and a slot_type. Its only foreign key
  // is to trips.
  static const Entity<TripSlot> e("trip_slots",
                                  {
                                      F(&TripSlot::ID, id(), "id"),
                                      F(&TripSlot::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
                                      F(&TripSlot::DayNumber, Col("day_number", kInt).NotNull(), "day_number"),
                                      F(&TripSlot::SlotType, Col("slot_type", kText).NotNull(), "slot_type"),
                                      F(&TripSlot::StartTime, Col("start_time", kText), "start_time"),
                                      F(&TripSlot::EndTime, Col("end_time", kText), "end_time"),
                                      F(&TripSlot::Order, Col("order", kInt).NotNull().Default("0"), "order"),
                                      F(&TripSlot::CreatedAt, Col("created_at", kTime), "created_at"),
                                  },
                                  {}, {fk("fk_trip_slots_trip", "trip_id", "trips")});
  return e;
}

template <>
const Entity<TripPlace>& Describe<TripPlace>() {
  // slot_id may be null; when set, it must name a trip_slots row. The Slot member is not a column:
  // ToJSON below nests it under "slot" when it is present. is_backup defaults to false but is not
  // declared NOT NULL.
  static const Entity<TripPlace> e(
      "trip_places",
      {
          F(&TripPlace::ID, id(), "id"),
          F(&TripPlace::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
          F(&TripPlace::PlaceID, Col("place_id", kUuid).NotNull().Index(), "place_id"),
          F(&TripPlace::SlotID, Col("slot_id", kUuid).Index(), "slot_id"),
          F(&TripPlace::DayNumber, Col("day_number", kInt).NotNull(), "day_number"),
          F(&TripPlace::Order, Col("order", kInt).NotNull().Default("0"), "order"),
          F(&TripPlace::IsBackup, Col("is_backup", kBool).Default("false"), "is_backup"),
          F(&TripPlace::PersonalNotes, Col("personal_notes", kText), "personal_notes"),
          F(&TripPlace::TransitFromPrev, Col("transit_from_prev", kJson), "transit_from_prev", kOmit),
          F(&TripPlace::TransitModeOverride, Col("transit_mode_override", kText), "transit_mode_override", kOmit),
          F(&TripPlace::ArrivalPlaceID, Col("arrival_place_id", kUuid).Index(), "arrival_place_id", kOmit),
          F(&TripPlace::DeparturePlaceID, Col("departure_place_id", kUuid).Index(), "departure_place_id", kOmit),
          F(&TripPlace::VisitedAt, Col("visited_at", kTime), "visited_at"),
          F(&TripPlace::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {},
      {fk("fk_trip_places_trip", "trip_id", "trips"), fk("fk_trip_places_place", "place_id", "places"),
       fk("fk_trip_places_slot", "slot_id", "trip_slots")});
  return e;
}

template <>
const Entity<TripAlbum>& Describe<TripAlbum>() {
  // A join row with no id column. Both trip_id and album_id carry PrimaryKey(), and each has a
  // foreign key to its table.
  static const Entity<TripAlbum> e(
      "trip_albums",
      {
          F(&TripAlbum::TripID, Col("trip_id", kUuid).PrimaryKey(), "trip_id"),
          F(&TripAlbum::AlbumID, Col("album_id", kUuid).PrimaryKey(), "album_id"),
      },
      {}, {fk("fk_trip_albums_trip", "trip_id", "trips"), fk("fk_trip_albums_album", "album_id", "albums")});
  return e;
}

template <>
const Entity<TripTodo>& Describe<TripTodo>() {
  // remind_interval_minutes is required and defaults to 0. Assignees is not a column; ToJSON adds
  // it as an array. created_by is required, but no foreign key is declared for it.
  static const Entity<TripTodo> e(
      "trip_todos",
      {
          F(&TripTodo::ID, id(), "id"),
          F(&TripTodo::TripID, Col("trip_id", kUuid).NotNull().Index(), "trip_id"),
          F(&TripTodo::Title, Col("title", kText).NotNull(), "title"),
          F(&TripTodo::CreatedBy, Col("created_by", kUuid).NotNull(), "created_by"),
          F(&TripTodo::DueAt, Col("due_at", kTime), "due_at", kOmit),
          F(&TripTodo::RemindAt, Col("remind_at", kTime), "remind_at", kOmit),
          F(&TripTodo::RemindIntervalMinutes, Col("remind_interval_minutes", kInt).NotNull().Default("0"),
            "remind_interval_minutes"),
          F(&TripTodo::CreatedAt, Col("created_at", kTime), "created_at"),
          F(&TripTodo::UpdatedAt, Col("updated_at", kTime), "updated_at"),
      },
      {}, {fk("fk_trip_todos_trip", "trip_id", "trips")});
  return e;
}

// The live model keys the assignee by uuid, so on PostgreSQL both keys can
// be enforced here; the baseline migration declares them as text.
template <>
const Entity<TripTodoAssignee>& Describe<TripTodoAssignee>() {
  // done_at is left out of JSON when empty. last_notified_at has no JSON key and carries kHidden.
  static const Entity<TripTodoAssignee> e(
      "trip_todo_assignees",
      {
          F(&TripTodoAssignee::TodoID, Col("todo_id", kUuid).PrimaryKey(), "todo_id"),
          F(&TripTodoAssignee::UserID, Col("user_id", kUuid).PrimaryKey(), "user_id"),
          F(&TripTodoAssignee::DoneAt, Col("done_at", kTime), "done_at", kOmit),
          F(&TripTodoAssignee::LastNotifiedAt, Col("last_notified_at", kTime), kHidden),
      },
      {},
      {fk("fk_trip_todos_assignees", "todo_id", "trip_todos"), fk("fk_trip_todo_assignees_user", "user_id", "users")});
  return e;
}

template <>
const Entity<Place>& Describe<Place>() {
  // No foreign keys are declared: group_id is only indexed. The two-column lat/lng index is
  // declared with false, the same as the lat/lng indexes of photos and events. metadata defaults
  // to an empty JSON object, and status and source to 'active' and 'manual'.
  static const Entity<Place> e("places",
                               {
                                   F(&Place::ID, id(), "id"),
                                   F(&Place::GroupID, Col("group_id", kUuid).Index(), "group_id", kOmit),
                                   F(&Place::Name, Col("name", kText).NotNull(), "name"),
                                   F(&Place::Lat, Col("lat", kReal), "lat"),
                                   F(&Place::Lng, Col("lng", kReal), "lng"),
                                   F(&Place::Category, Col("category", kText), "category"),
                                   F(&Place::Country, Col("country", kText), "country"),
                                   F(&Place::City, Col("city", kText), "city"),
                                   F(&Place::Address, Col("address", kText), "address"),
                                   F(&Place::Notes, Col("notes", kText), "notes"),
                                   F(&Place::Metadata, Col("metadata", kJson).Default("'{}'"), "metadata"),
                                   F(&Place::GoogleMapsURL, Col("google_maps_url", kText), "google_maps_url"),
                                   F(&Place::GooglePlaceID, Col("google_place_id", kText).Index(), "google_place_id",
                                     kOmit),
                                   F(&Place::PhotoURL, Col("photo_url", kText), "photo_url", kOmit),
                                   F(&Place::Rating, Col("rating", kReal), "rating", kOmit),
                                   F(&Place::Status, Col("status", kText).NotNull().Default("'active'"), "status"),
                                   F(&Place::Source, Col("source", kText).NotNull().Default("'manual'"), "source"),
                                   F(&Place::CreatedAt, Col("created_at", kTime), "created_at"),
                                   F(&Place::UpdatedAt, Col("updated_at", kTime), "updated_at"),
                                   F(&Place::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
                               },
                               {{"idx_places_lat_lng", {"lat", "lng"}, false}});
  return e;
}

template <>
const Entity<PlaceInteraction>& Describe<PlaceInteraction>() {
  // rating here is an integer column, while Place stores a real number under the same name.
  static const Entity<PlaceInteraction> e(
      "place_interactions",
      {
          F(&PlaceInteraction::ID, id(), "id"),
          F(&PlaceInteraction::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
          F(&PlaceInteraction::PlaceID, Col("place_id", kUuid).NotNull().Index(), "place_id"),
          F(&PlaceInteraction::Type, Col("type", kText).NotNull(), "type"),
          F(&PlaceInteraction::Rating, Col("rating", kInt), "rating"),
          F(&PlaceInteraction::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {},
      {fk("fk_place_interactions_user", "user_id", "users"), fk("fk_place_interactions_place", "place_id", "places")});
  return e;
}

template <>
const Entity<Photo>& Describe<Photo>() {
  // trip, user, album and place references are all optional and indexed, but none is declared as a
  // foreign key. r2_key is the only required text column.
  static const Entity<Photo> e("photos",
                               {
                                   F(&Photo::ID, id(), "id"),
                                   F(&Photo::TripID, Col("trip_id", kUuid).Index(), "trip_id"),
                                   F(&Photo::UserID, Col("user_id", kUuid).Index(), "user_id"),
                                   F(&Photo::AlbumID, Col("album_id", kUuid).Index(), "album_id"),
                                   F(&Photo::PlaceID, Col("place_id", kUuid).Index(), "place_id"),
                                   F(&Photo::R2Key, Col("r2_key", kText).NotNull(), "r2_key"),
                                   F(&Photo::ThumbnailKey, Col("thumbnail_key", kText), "thumbnail_key"),
                                   F(&Photo::PreviewKey, Col("preview_key", kText), "preview_key"),
                                   F(&Photo::MediaType, Col("media_type", kText).NotNull().Default("'photo'"),
                                     "media_type"),
                                   F(&Photo::Lat, Col("lat", kReal), "lat", kOmit),
                                   F(&Photo::Lng, Col("lng", kReal), "lng", kOmit),
                                   F(&Photo::TakenAt, Col("taken_at", kTime), "taken_at"),
                                   F(&Photo::ExifData, Col("exif_data", kJson), "exif_data", kOmit),
                                   F(&Photo::CreatedAt, Col("created_at", kTime), "created_at"),
                               },
                               {{"idx_photos_lat_lng", {"lat", "lng"}, false}});
  return e;
}

template <>
const Entity<Album>& Describe<Album>() {
  // cover_photo_id is neither indexed nor a foreign key. group_id is indexed only.
  static const Entity<Album> e("albums", {
      F(&Album::ID, id(), "id"),
      F(&Album::GroupID, Col("group_id", kUuid).Index(), "group_id", kOmit),
      F(&Album::Title, Col("title", kText).NotNull(), "title"),
      F(&Album::Description, Col("description", kText), "description", kOmit),
      F(&Album::CoverPhotoID, Col("cover_photo_id", kUuid), "cover_photo_id", kOmit),
      F(&Album::CreatedAt, Col("created_at", kTime), "created_at"),
      F(&Album::UpdatedAt, Col("updated_at", kTime), "updated_at"),
  });
  return e;
}

template <>
const Entity<Event>& Describe<Event>() {
  // lat and lng are omitted from JSON when empty and share one two-column index. raw_data is JSON,
  // also omitted when empty.
  static const Entity<Event> e("events",
                               {
                                   F(&Event::ID, id(), "id"),
                                   F(&Event::Name, Col("name", kText).NotNull(), "name"),
                                   F(&Event::Description, Col("description", kText), "description"),
                                   F(&Event::Venue, Col("venue", kText), "venue"),
                                   F(&Event::ImageURL, Col("image_url", kText), "image_url"),
                                   F(&Event::Lat, Col("lat", kReal), "lat", kOmit),
                                   F(&Event::Lng, Col("lng", kReal), "lng", kOmit),
                                   F(&Event::StartTime, Col("start_time", kTime), "start_time"),
                                   F(&Event::EndTime, Col("end_time", kTime), "end_time"),
                                   F(&Event::Category, Col("category", kText), "category"),
                                   F(&Event::SourceID, Col("source_id", kText), "source_id"),
                                   F(&Event::SourceURL, Col("source_url", kText), "source_url"),
                                   F(&Event::RawData, Col("raw_data", kJson), "raw_data", kOmit),
                                   F(&Event::CreatedAt, Col("created_at", kTime), "created_at"),
                               },
                               {{"idx_events_lat_lng", {"lat", "lng"}, false}});
  return e;
}

template <>
const Entity<Group>& Describe<Group>() {
  // created_by must name a user through its foreign key, but it has no index of its own.
  static const Entity<Group> e("groups",
                               {
                                   F(&Group::ID, id(), "id"),
                                   F(&Group::Name, Col("name", kText).NotNull(), "name"),
                                   F(&Group::CreatedBy, Col("created_by", kUuid).NotNull(), "created_by"),
                                   F(&Group::CreatedAt, Col("created_at", kTime), "created_at"),
                               },
                               {}, {fk("fk_groups_creator", "created_by", "users")});
  return e;
}

template <>
const Entity<GroupMember>& Describe<GroupMember>() {
  // Same shape as TripMember: a two-column index over group_id and user_id, plus a role,
  // defaulting here to 'member'.
  static const Entity<GroupMember> e(
      "group_members",
      {
          F(&GroupMember::ID, id(), "id"),
          F(&GroupMember::GroupID, Col("group_id", kUuid).NotNull().Index(), "group_id"),
          F(&GroupMember::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
          F(&GroupMember::Nickname, Col("nickname", kText), "nickname", kOmit),
          F(&GroupMember::Role, Col("role", kText).NotNull().Default("'member'"), "role"),
          F(&GroupMember::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {{"idx_group_members_group_user", {"group_id", "user_id"}, true}},
      {fk("fk_group_members_group", "group_id", "groups"), fk("fk_group_members_user", "user_id", "users")});
  return e;
}

template <>
const Entity<GroupMessage>& Describe<GroupMessage>() {
  // Both references are foreign keys, but only group_id is indexed, which serves reading a group's
  // messages.
  static const Entity<GroupMessage> e(
      "group_messages",
      {
          F(&GroupMessage::ID, id(), "id"),
          F(&GroupMessage::GroupID, Col("group_id", kUuid).NotNull().Index(), "group_id"),
          F(&GroupMessage::UserID, Col("user_id", kUuid).NotNull(), "user_id"),
          F(&GroupMessage::Content, Col("content", kText).NotNull(), "content"),
          F(&GroupMessage::CreatedAt, Col("created_at", kTime), "created_at"),
      },
      {}, {fk("fk_group_messages_group", "group_id", "groups"), fk("fk_group_messages_user", "user_id", "users")});
  return e;
}

template <>
const Entity<InboxItem>& Describe<InboxItem>() {
  // kind and status start as 'auto' and 'pending'. result is omitted from JSON while empty.
  // created_by is indexed, but no foreign key is declared.
  static const Entity<InboxItem> e("inbox_items", {
      F(&InboxItem::ID, id(), "id"),
      F(&InboxItem::URL, Col("url", kText), "url"),
      F(&InboxItem::Note, Col("note", kText), "note"),
      F(&InboxItem::Kind, Col("kind", kText).NotNull().Default("'auto'"), "kind"),
      F(&InboxItem::Status, Col("status", kText).NotNull().Default("'pending'"), "status"),
      F(&InboxItem::Result, Col("result", kJson), "result", kOmit),
      F(&InboxItem::CreatedBy, Col("created_by", kUuid).Index(), "created_by"),
      F(&InboxItem::CreatedAt, Col("created_at", kTime), "created_at"),
      F(&InboxItem::ProcessedAt, Col("processed_at", kTime), "processed_at"),
  });
  return e;
}

template <>
const Entity<DeviceToken>& Describe<DeviceToken>() {
  // Same columns as device.h describes, here with explicit JSON keys. token_hash has none and
  // carries kHidden.
  static const Entity<DeviceToken> e(
      "device_tokens",
      {
          F(&DeviceToken::ID, id(), "id"),
          F(&DeviceToken::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
          F(&DeviceToken::Name, Col("name", kText).NotNull().Default("''"), "name"),
          F(&DeviceToken::Kind, Col("kind", kText).NotNull().Default("'user'"), "kind"),
          F(&DeviceToken::TokenHash, Col("token_hash", kText).NotNull().Unique(), kHidden),
          F(&DeviceToken::CreatedAt, Col("created_at", kTime), "created_at"),
          F(&DeviceToken::LastSeenAt, Col("last_seen_at", kTime), "last_seen_at", kOmit),
          F(&DeviceToken::RevokedAt, Col("revoked_at", kTime), "revoked_at", kOmit),
      },
      {}, {fk("fk_device_tokens_user", "user_id", "users")});
  return e;
}

template <>
const Entity<PairingToken>& Describe<PairingToken>() {
  // Keyed by token_hash, with no id column. The trip and group references are foreign keys but,
  // unlike user_id, are not indexed. The columns recording how a token was consumed carry kHidden.
  static const Entity<PairingToken> e(
      "pairing_tokens",
      {
          F(&PairingToken::TokenHash, Col("token_hash", kText).PrimaryKey(), kHidden),
          F(&PairingToken::UserID, Col("user_id", kUuid).Index(), "user_id", kOmit),
          F(&PairingToken::TripID, Col("trip_id", kUuid), "trip_id", kOmit),
          F(&PairingToken::TripRole, Col("trip_role", kText).NotNull().Default("''"), "trip_role", kOmit),
          F(&PairingToken::GroupID, Col("group_id", kUuid), "group_id", kOmit),
          F(&PairingToken::DeviceName, Col("device_name", kText), kHidden),
          F(&PairingToken::InviteeName, Col("invitee_name", kText).NotNull().Default("''"), kHidden),
          F(&PairingToken::MultiUse, Col("multi_use", kBool).NotNull().Default("false"), kHidden),
          F(&PairingToken::ExpiresAt, Col("expires_at", kTime), "expires_at"),
          F(&PairingToken::UsedAt, Col("used_at", kTime), "used_at", kOmit),
          F(&PairingToken::CreatedAt, Col("created_at", kTime), "created_at"),
          F(&PairingToken::ConsumedIdempotencyKey, Col("consumed_idempotency_key", kText), kHidden),
          F(&PairingToken::ConsumedDeviceTokenID, Col("consumed_device_token_id", kUuid), kHidden),
      },
      {},
      {fk("fk_pairing_tokens_user", "user_id", "users"), fk("fk_pairing_tokens_trip", "trip_id", "trips"),
       fk("fk_pairing_tokens_group", "group_id", "groups")});
  return e;
}

template <>
const Entity<InviteToken>& Describe<InviteToken>() {
  // hub_invite_id is required and unique. user_id is indexed, and no foreign keys are passed.
  static const Entity<InviteToken> e("invite_tokens", {
      F(&InviteToken::ID, id(), "id"),
      F(&InviteToken::HubInviteID, Col("hub_invite_id", kText).NotNull().Unique(), "hub_invite_id"),
      F(&InviteToken::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
      F(&InviteToken::Token, Col("token", kText).NotNull(), "token"),
      F(&InviteToken::Label, Col("label", kText), "label"),
      F(&InviteToken::CreatedAt, Col("created_at", kTime), "created_at"),
  });
  return e;
}

template <>
const Entity<PushSubscription>& Describe<PushSubscription>() {
  // Depends on both users and device_tokens through foreign keys. endpoint is unique, and the two
  // key fields carry kHidden.
  static const Entity<PushSubscription> e(
      "push_subscriptions",
      {
          F(&PushSubscription::ID, id(), "id"),
          F(&PushSubscription::UserID, Col("user_id", kUuid).NotNull().Index(), "user_id"),
          F(&PushSubscription::DeviceTokenID, Col("device_token_id", kUuid).NotNull().Index(), "device_token_id"),
          F(&PushSubscription::Endpoint, Col("endpoint", kText).NotNull().Unique(), "endpoint"),
          F(&PushSubscription::P256dh, Col("p256dh", kText).NotNull(), kHidden),
          F(&PushSubscription::Auth, Col("auth", kText).NotNull(), kHidden),
          F(&PushSubscription::CreatedAt, Col("created_at", kTime), "created_at"),
          F(&PushSubscription::LastUsedAt, Col("last_used_at", kTime), "last_used_at", kOmit),
      },
      {},
      {fk("fk_push_subscriptions_user", "user_id", "users"),
       fk("fk_push_subscriptions_device_token", "device_token_id", "device_tokens")});
  return e;
}

template <>
const Entity<AppSetting>& Describe<AppSetting>() {
  // A key/value table: key is the text primary key, and value is required but defaults to ''.
  static const Entity<AppSetting> e("app_settings", {
      F(&AppSetting::Key, Col("key", kText).PrimaryKey(), "key"),
      F(&AppSetting::Value, Col("value", kText).NotNull().Default("''"), "value"),
  });
  return e;
}

template <>
const Entity<ServerIdentity>& Describe<ServerIdentity>() {
  // public_key and secret_key carry kHidden with no JSON key. LocalServerID reads the lowest
  // server_id from this table.
  static const Entity<ServerIdentity> e("server_identities", {
      F(&ServerIdentity::ServerID, Col("server_id", kUuid).PrimaryKey(), "server_id"),
      F(&ServerIdentity::PublicKey, Col("public_key", kText).NotNull(), kHidden),
      F(&ServerIdentity::SecretKey, Col("secret_key", kText).NotNull(), kHidden),
      F(&ServerIdentity::CreatedAt, Col("created_at", kTime), "created_at"),
  });
  return e;
}

std::vector<TableDef> EntityTables() {
  // Each table here comes after every table its declared foreign keys reference. For example,
  // trip_stops follows trip_containers and places, and push_subscriptions follows device_tokens.
  // Keep that order when adding a table with foreign keys.
  return {Table<User>(),          Table<Group>(),         Table<GroupMember>(),   Table<Trip>(),
          Table<Place>(),         Table<TripSlot>(),      Table<TripPlace>(),     Table<TripContainer>(),
          Table<TripStop>(),      Table<TripMember>(),    Table<Album>(),         Table<Photo>(),
          Table<TripAlbum>(),     Table<Event>(),         Table<InboxItem>(),     Table<PlaceInteraction>(),
          Table<ServerIdentity>(), Table<PairingToken>(), Table<GroupMessage>(),  Table<AppSetting>(),
          Table<DeviceToken>(),   Table<PushSubscription>(), Table<TripTodo>(),   Table<TripTodoAssignee>(),
          Table<InviteToken>()};
}

// ---- JSON extras ----------------------------------------------------------

boost::json::object ToJSON(const TripPlace& p) {
  // The optional Slot is nested under "slot" only when it is set, so a place with no slot has no
  // such key.
  auto out = FieldsToJSON(p);
  if (p.Slot) out["slot"] = FieldsToJSON(*p.Slot);
  return out;
}

boost::json::object ToJSON(const TripTodo& t) {
  auto out = FieldsToJSON(t);
  // "assignees" is written on every call, whatever Assignees holds.
  out["assignees"] = ToJSONArray(t.Assignees);
  return out;
}

boost::json::object ToJSON(const PlaceWithDistance& p) {
  // Slicing to Place makes FieldsToJSON emit only the Place field list. The distance is then added
  // as an extra key.
  auto out = FieldsToJSON(static_cast<const Place&>(p));
  out["distance_meters"] = p.DistanceMeters;
  return out;
}

core::Result<PlaceWithDistance> ScanPlaceWithDistance(const database::Row& row) {
  // Reads the Place columns first, and any error from that scan is returned as is. The distance
  // column is read only after the scan succeeds.
  auto place = Scan<Place>(row);
  if (!place) return std::unexpected(std::move(place.error()));
  PlaceWithDistance out;
  static_cast<Place&>(out) = std::move(*place);
  // A null distance_meters becomes 0 through value_or. An error reading it, such as a missing
  // column, is returned instead.
  auto d = row.Get<std::optional<double>>("distance_meters");
  if (!d) return std::unexpected(std::move(d.error()));
  out.DistanceMeters = d->value_or(0);
  return out;
}

core::Result<void> PlaceWithDistance::BeforeCreate(const database::Handle&) {
  // A fresh id is set only when none was given, so an id chosen by the caller is kept.
  if (ID.empty()) ID = NewID();
  return {};
}

// ---- Trips and their days -------------------------------------------------

Time midnightUTC(const Time& t) {
  // Floors the local wall-clock reading to whole days and rebuilds a Time with 0 as its second
  // argument. Two times on the same local date therefore map to one value.
  auto day = std::chrono::floor<std::chrono::days>(t.Local());
  return Time{Time::Instant(day.time_since_epoch()), 0};
}

std::int64_t Trip::DayCount() const {
  // Either date missing yields 0 days and no day containers.
  if (!StartDate || !EndDate) return 0;
  auto span = midnightUTC(*EndDate).instant - midnightUTC(*StartDate).instant;
  double hours = std::chrono::duration<double, std::ratio<3600>>(span).count();
  // The span between two midnights is in whole days, so dividing the hours by 24 gives that count.
  // Examples: same date gives 0 hours, so 0; an end three days later gives 72 hours, so 3.
  auto d = static_cast<std::int64_t>(hours / 24);  // truncates toward zero
  // The count is inclusive: 0 becomes 1 day and 3 becomes 4. An end one day before the start gives
  // -1 + 1 = 0, and anything earlier is clamped to 0.
  return d + 1 > 0 ? d + 1 : 0;
}

core::Result<void> Trip::BeforeCreate(const database::Handle& db) {
  // Fields given by the caller are kept; only empty ones are filled.
  if (UID.empty()) UID = NewID();
  // LocalServerID returns "" when it fails or finds nothing, so OriginServerID can stay empty
  // after this.
  if (OriginServerID.empty()) OriginServerID = LocalServerID(db);
  return {};
}

core::Result<void> Trip::AfterSave(const database::Handle& db) {
  // Runs on each save, so changing the dates adds containers for any new days. Containers for days
  // that no longer fit are left in place.
  return EnsureTripDays(db, ID, DayCount());
}

std::string LocalServerID(const database::Handle& db) {
  // ORDER BY with LIMIT 1 picks the same row each time when several identities exist.
  constexpr std::string_view kSql = "SELECT server_id FROM server_identities ORDER BY server_id LIMIT 1";
  std::string id;
  auto read = [&](const database::Handle& h) -> core::Result<void> {
    auto row = h.QueryOne(kSql);
    if (!row) return std::unexpected(std::move(row.error()));
    auto v = row->Get<std::optional<std::string>>(0);
    if (!v) return std::unexpected(std::move(v.error()));
    // A null server_id reads as "".
    id = v->value_or("");
    return {};
  };
  // A failed statement would abort a PostgreSQL transaction; a savepoint
  // keeps the caller's work usable.
  core::Result<void> r = db.IsPostgres() ? db.Transaction([&](database::Tx& tx) { return read(tx); }) : read(db);
  // Any failure of the query or the read becomes an empty string rather than an error for the
  // caller.
  if (!r) return "";
  return id;
}

core::Result<void> EnsureTripDays(const database::Handle& db, std::string_view tripID, std::int64_t dayCount) {
  // Loads only the shortlist and day containers of this trip; containers of other kinds never
  // affect what is added.
  auto rows = db.Query("SELECT kind, day_number FROM trip_containers WHERE trip_id = ? AND kind IN ('unscheduled', 'shortlist')",
                       tripID);
  if (!rows) return std::unexpected(std::move(rows.error()));
  bool hasShortlist = false;
  std::set<std::int64_t> days;
  for (const auto& row : *rows) {
    auto kind = row.Get<std::string>(0);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Any row whose kind equals kContainerShortlist marks the shortlist as present. It is skipped
    // before its day number is read.
    if (*kind == kContainerShortlist) {
      hasShortlist = true;
      continue;
    }
    auto day = row.Get<std::optional<std::int64_t>>(1);
    if (!day) return std::unexpected(std::move(day.error()));
    // Day rows with a null day_number are ignored, so they do not count as covering any day.
    if (*day) days.insert(**day);
  }

  std::vector<TripContainer> add;
  // Room for one container per day plus the shortlist. The max keeps a negative dayCount from
  // turning into a huge size_t.
  add.reserve(size_t(std::max<std::int64_t>(dayCount, 0)) + 1);
  // At most one shortlist is added per call, with order 0.
  if (!hasShortlist) {
    TripContainer c;
    c.TripID = std::string(tripID);
    c.Kind = kContainerShortlist;
    c.Order = 0;
    add.push_back(std::move(c));
  }
  // Example: dayCount 3, existing days {1, 3} and a shortlist already present add a single
  // container, for day 2.
  for (std::int64_t d = 1; d <= dayCount; ++d) {
    if (days.contains(d)) continue;
    TripContainer c;
    c.TripID = std::string(tripID);
    c.Kind = kContainerUnscheduled;
    c.DayNumber = d;
    // Day containers get order -1, while the shortlist gets 0.
    c.Order = -1;
    add.push_back(std::move(c));
  }
  // One statement for any real trip; only trips of thousands of days are
  // split, to stay below both engines' limits on statement parameters.
  constexpr size_t kRowsPerStatement = 2000;
  // Example: 4500 rows go out as 2000, 2000 and 500. If one batch fails, its error is returned,
  // and the batches before it have already been sent.
  for (size_t at = 0; at < add.size(); at += kRowsPerStatement) {
    std::span<TripContainer> part(add.data() + at, std::min(kRowsPerStatement, add.size() - at));
    // Conflicting rows are skipped instead of failing the batch.
    auto n = CreateMany<TripContainer>(db, part, database::OnConflict::Ignore());
    if (!n) return std::unexpected(std::move(n.error()));
  }
  return {};
}

}  // namespace model
