// Migration 1: the baseline schema. The table definitions below are this
// migration's own copy, frozen when it was written; later changes of the
// live entities must not change what it creates.
#include "migrate/files/files.h"
#include "model/schema.h"

namespace migrate::files {
namespace {

using model::Col;
using model::ColumnDef;
using model::ForeignKeyDef;
using model::TableDef;

// Short aliases for the column kinds, so each table below stays compact. kReal32 is used only for
// event_matches.relevance_score; every other floating value uses kReal.
constexpr model::Kind kUuid = model::Kind::Uuid, kText = model::Kind::Text, kInt = model::Kind::Int,
                      kBool = model::Kind::Bool, kReal = model::Kind::Real, kReal32 = model::Kind::Real32,
                      kTime = model::Kind::Time, kJson = model::Kind::Json;

// A table built with id() is keyed by a uuid column named id. fk() always points at that column.
// server_identities, pairing_tokens, app_settings, trip_albums and trip_todo_assignees are keyed
// otherwise, and no foreign key refers to any of them.
ColumnDef id() {
  return Col("id", kUuid).PrimaryKey();
}
// Each helper returns a fresh ColumnDef per call, so every table gets its own copy. created_at
// carries no NOT NULL and no default. Every table has it except trip_albums, app_settings and
// trip_todo_assignees.
ColumnDef createdAt() {
  return Col("created_at", kTime);
}
// updated_at appears only on users, trips, places, albums and trip_todos. Like created_at, it is
// nullable and has no default.
ColumnDef updatedAt() {
  return Col("updated_at", kTime);
}
// deleted_at is the only shared time column with an index. It appears on users, trips and places
// only.
ColumnDef deletedAt() {
  return Col("deleted_at", kTime).Index();
}
// Each key is named explicitly and always targets the referenced table's id column.
ForeignKeyDef fk(std::string name, std::string column, std::string refTable) {
  return {std::move(name), std::move(column), std::move(refTable), "id"};
}

// Built on first call and kept for the life of the process. C++ initialises a function-local
// static once, even when several threads call this at the same time, and every caller gets the
// same vector.
const std::vector<TableDef>& baseline() {
  // Each entry gives a table's name and columns, then optionally its extra indexes and its foreign
  // keys; {} fills the index place when only keys follow. Every foreign key names a table listed
  // earlier in this vector. Defaults are SQL literal text: string values carry their own single
  // quotes ('member', 'planning', '{}'), while booleans and numbers are bare. trip_albums and
  // trip_todo_assignees mark two columns as primary key. group_id on trips, places and albums is
  // indexed but has no foreign key.
  static const std::vector<TableDef> tables = {
      {"users",
       {id(), Col("name", kText).NotNull().Default("''"), Col("email", kText).NotNull().Unique(),
        Col("identity_hash", kText).Unique(), Col("password_hash", kText).NotNull().Default("''"),
        Col("role", kText).NotNull().Default("'member'"), Col("is_guest", kBool).NotNull().Default("false"),
        Col("allow_paid_api", kBool).NotNull().Default("false"), Col("is_active", kBool).NotNull().Default("true"),
        Col("api_token_hash", kText).Default("''").Index(), Col("preferences", kJson).Default("'{}'"), createdAt(),
        updatedAt(), deletedAt()}},
      {"groups",
       {id(), Col("name", kText).NotNull(), Col("created_by", kUuid).NotNull(), createdAt()},
       {},
       {fk("fk_groups_creator", "created_by", "users")}},
      {"group_members",
       {id(), Col("group_id", kUuid).NotNull().Index(), Col("user_id", kUuid).NotNull().Index(),
        Col("nickname", kText), Col("role", kText).NotNull().Default("'member'"), createdAt()},
       {{"idx_group_members_group_user", {"group_id", "user_id"}, true}},
       {fk("fk_group_members_group", "group_id", "groups"), fk("fk_group_members_user", "user_id", "users")}},
      {"trips",
       {id(), Col("user_id", kUuid).Index(), Col("title", kText).NotNull(), Col("destination", kText),
        Col("start_date", kTime), Col("end_date", kTime), Col("status", kText).NotNull().Default("'planning'"),
        Col("cover_photo_url", kText), Col("ai_suggestions", kJson), Col("group_id", kUuid).Index(),
        Col("uid", kText).Index(), Col("origin_server_id", kText), createdAt(), updatedAt(), deletedAt()},
       {},
       {fk("fk_trips_user", "user_id", "users")}},
      {"places",
       {id(), Col("group_id", kUuid).Index(), Col("name", kText).NotNull(), Col("lat", kReal), Col("lng", kReal),
        Col("category", kText), Col("country", kText), Col("city", kText), Col("address", kText), Col("notes", kText),
        Col("metadata", kJson).Default("'{}'"), Col("google_maps_url", kText), Col("google_place_id", kText).Index(),
        Col("photo_url", kText), Col("rating", kReal), Col("status", kText).NotNull().Default("'active'"),
        Col("source", kText).NotNull().Default("'manual'"), createdAt(), updatedAt(), deletedAt()},
       {{"idx_places_lat_lng", {"lat", "lng"}, false}}},
      {"trip_slots",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("day_number", kInt).NotNull(),
        Col("slot_type", kText).NotNull(), Col("start_time", kText), Col("end_time", kText),
        Col("order", kInt).NotNull().Default("0"), createdAt()},
       {},
       {fk("fk_trip_slots_trip", "trip_id", "trips")}},
      {"trip_places",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("place_id", kUuid).NotNull().Index(),
        Col("slot_id", kUuid).Index(), Col("day_number", kInt).NotNull(), Col("order", kInt).NotNull().Default("0"),
        Col("is_backup", kBool).Default("false"), Col("personal_notes", kText), Col("transit_from_prev", kJson),
        Col("transit_mode_override", kText), Col("arrival_place_id", kUuid).Index(),
        Col("departure_place_id", kUuid).Index(), Col("visited_at", kTime), createdAt()},
       {},
       {fk("fk_trip_places_trip", "trip_id", "trips"), fk("fk_trip_places_place", "place_id", "places"),
        fk("fk_trip_places_slot", "slot_id", "trip_slots")}},
      {"trip_containers",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("kind", kText).NotNull().Index(),
        Col("day_number", kInt).Index(), Col("slot_type", kText), Col("start_time", kText), Col("end_time", kText),
        Col("order", kInt).NotNull().Default("0"), createdAt()},
       {},
       {fk("fk_trip_containers_trip", "trip_id", "trips")}},
      {"trip_stops",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("container_id", kUuid).NotNull().Index(),
        Col("place_id", kUuid).NotNull().Index(), Col("order", kInt).NotNull().Default("0"),
        Col("is_alternative", kBool).NotNull().Default("false"), Col("personal_notes", kText),
        Col("transit_from_prev", kJson), Col("transit_mode_override", kText), Col("arrival_place_id", kUuid).Index(),
        Col("departure_place_id", kUuid).Index(), Col("visited_at", kTime), createdAt()},
       {},
       {fk("fk_trip_stops_container", "container_id", "trip_containers"),
        fk("fk_trip_stops_place", "place_id", "places")}},
      {"trip_members",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("user_id", kUuid).NotNull().Index(),
        Col("role", kText).NotNull().Default("'viewer'"), createdAt()},
       {{"idx_trip_members_trip_user", {"trip_id", "user_id"}, true}},
       {fk("fk_trip_members_trip", "trip_id", "trips"), fk("fk_trip_members_user", "user_id", "users")}},
      {"albums",
       {id(), Col("group_id", kUuid).Index(), Col("title", kText).NotNull(), Col("description", kText),
        Col("cover_photo_id", kUuid), createdAt(), updatedAt()}},
      {"photos",
       {id(), Col("trip_id", kUuid).Index(), Col("user_id", kUuid).Index(), Col("album_id", kUuid).Index(),
        Col("place_id", kUuid).Index(), Col("r2_key", kText).NotNull(), Col("thumbnail_key", kText),
        Col("preview_key", kText), Col("media_type", kText).NotNull().Default("'photo'"), Col("lat", kReal),
        Col("lng", kReal), Col("taken_at", kTime), Col("exif_data", kJson), createdAt()},
       {{"idx_photos_lat_lng", {"lat", "lng"}, false}}},
      {"trip_albums",
       {Col("trip_id", kUuid).PrimaryKey(), Col("album_id", kUuid).PrimaryKey()},
       {},
       {fk("fk_trip_albums_trip", "trip_id", "trips"), fk("fk_trip_albums_album", "album_id", "albums")}},
      {"events",
       {id(), Col("name", kText).NotNull(), Col("description", kText), Col("venue", kText), Col("image_url", kText),
        Col("lat", kReal), Col("lng", kReal), Col("start_time", kTime), Col("end_time", kTime),
        Col("category", kText), Col("source_id", kText), Col("source_url", kText), Col("raw_data", kJson),
        createdAt()},
       {{"idx_events_lat_lng", {"lat", "lng"}, false}}},
      {"inbox_items",
       {id(), Col("url", kText), Col("note", kText), Col("kind", kText).NotNull().Default("'auto'"),
        Col("status", kText).NotNull().Default("'pending'"), Col("result", kJson), Col("created_by", kUuid).Index(),
        createdAt(), Col("processed_at", kTime)}},
      {"place_interactions",
       {id(), Col("user_id", kUuid).NotNull().Index(), Col("place_id", kUuid).NotNull().Index(),
        Col("type", kText).NotNull(), Col("rating", kInt), createdAt()},
       {},
       {fk("fk_place_interactions_user", "user_id", "users"),
        fk("fk_place_interactions_place", "place_id", "places")}},
      {"server_identities",
       {Col("server_id", kUuid).PrimaryKey(), Col("public_key", kText).NotNull(), Col("secret_key", kText).NotNull(),
        createdAt()}},
      {"pairing_tokens",
       {Col("token_hash", kText).PrimaryKey(), Col("user_id", kUuid).Index(), Col("trip_id", kUuid),
        Col("trip_role", kText).NotNull().Default("''"), Col("group_id", kUuid), Col("device_name", kText),
        Col("invitee_name", kText).NotNull().Default("''"), Col("multi_use", kBool).NotNull().Default("false"),
        Col("expires_at", kTime), Col("used_at", kTime), createdAt(), Col("consumed_idempotency_key", kText),
        Col("consumed_device_token_id", kUuid)},
       {},
       {fk("fk_pairing_tokens_user", "user_id", "users"), fk("fk_pairing_tokens_trip", "trip_id", "trips"),
        fk("fk_pairing_tokens_group", "group_id", "groups")}},
      {"group_messages",
       {id(), Col("group_id", kUuid).NotNull().Index(), Col("user_id", kUuid).NotNull(),
        Col("content", kText).NotNull(), createdAt()},
       {},
       {fk("fk_group_messages_group", "group_id", "groups"), fk("fk_group_messages_user", "user_id", "users")}},
      {"app_settings", {Col("key", kText).PrimaryKey(), Col("value", kText).NotNull().Default("''")}},
      {"device_tokens",
       {id(), Col("user_id", kUuid).NotNull().Index(), Col("name", kText).NotNull().Default("''"),
        Col("kind", kText).NotNull().Default("'user'"), Col("token_hash", kText).NotNull().Unique(), createdAt(),
        Col("last_seen_at", kTime), Col("revoked_at", kTime)},
       {},
       {fk("fk_device_tokens_user", "user_id", "users")}},
      {"push_subscriptions",
       {id(), Col("user_id", kUuid).NotNull().Index(), Col("device_token_id", kUuid).NotNull().Index(),
        Col("endpoint", kText).NotNull().Unique(), Col("p256dh", kText).NotNull(), Col("auth", kText).NotNull(),
        createdAt(), Col("last_used_at", kTime)},
       {},
       {fk("fk_push_subscriptions_user", "user_id", "users"),
        fk("fk_push_subscriptions_device_token", "device_token_id", "device_tokens")}},
      {"trip_todos",
       {id(), Col("trip_id", kUuid).NotNull().Index(), Col("title", kText).NotNull(),
        Col("created_by", kUuid).NotNull(), Col("due_at", kTime), Col("remind_at", kTime),
        Col("remind_interval_minutes", kInt).NotNull().Default("0"), createdAt(), updatedAt()},
       {},
       {fk("fk_trip_todos_trip", "trip_id", "trips")}},
      // Keys as text, as this table was first made. PostgreSQL cannot make
      // a text column reference a uuid one, so Sync declares these two keys
      // on SQLite only (where they are not enforced either).
      {"trip_todo_assignees",
       {Col("todo_id", kText).PrimaryKey(), Col("user_id", kText).PrimaryKey(), Col("done_at", kTime),
        Col("last_notified_at", kTime)},
       {},
       {fk("fk_trip_todos_assignees", "todo_id", "trip_todos"),
        fk("fk_trip_todo_assignees_user", "user_id", "users")}},
      {"invite_tokens",
       {id(), Col("hub_invite_id", kText).NotNull().Unique(), Col("user_id", kUuid).NotNull().Index(),
        Col("token", kText).NotNull(), Col("label", kText), createdAt()}},
      // Tables no entity uses any more; later migrations read them.
      {"devices",
       {id(), Col("user_id", kUuid).NotNull().Index(), Col("name", kText).NotNull().Default("'Unnamed Device'"),
        Col("public_key", kText).NotNull().Unique(), Col("kind", kText).NotNull().Default("'user'"), createdAt(),
        Col("last_seen_at", kTime), Col("revoked_at", kTime)},
       {},
       {fk("fk_devices_user", "user_id", "users")}},
      {"event_matches",
       {id(), Col("event_id", kUuid).NotNull().Index(), Col("place_id", kUuid).NotNull().Index(),
        Col("relevance_score", kReal32).NotNull().Default("0"), Col("notified", kBool).NotNull().Default("false"),
        createdAt()},
       {},
       {fk("fk_event_matches_event", "event_id", "events"), fk("fk_event_matches_place", "place_id", "places")}},
      {"ai_tasks",
       {id(), Col("type", kText).NotNull(), Col("status", kText).NotNull().Default("'pending'"), Col("input", kJson),
        Col("output", kJson), Col("error", kText), Col("scheduled_at", kTime), Col("started_at", kTime),
        Col("completed_at", kTime), createdAt()}},
  };
  // trip_slots, trip_places, trip_containers and trip_stops each have a column named order, which
  // is an SQL keyword, so statements quote it as "order". trip_containers.day_number is nullable,
  // which lets migration 10 make a shortlist with no day. trip_stops.is_alternative is NOT NULL
  // while trip_places.is_backup is not, so migration 10 copies it through COALESCE.
  return tables;
}

}  // namespace

// Creates the baseline through model::Sync on the given handle and returns Sync's result
// unchanged. Migrations 2 to 11 all list migration 1 as a dependency in list.h.
core::Result<void> Migrate1(const database::Handle& tx) {
  return model::Sync(tx, baseline());
}

}  // namespace migrate::files
