// The places area's reads and its way to the places' writes (their SQL is
// with their owner, service/places.h, since deleting a group marks them
// too); place_interactions are this store's own. Every read hides soft-deleted rows; the list
// queries take the caller and AND the place scope (service/place_scope.h)
// into their WHERE clause, so scope and filters narrow the rows before any
// limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/places/text_index.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "geo/geo.h"
#include "model/model.h"
#include "service/place_scope.h"

namespace areas::places {

// "a, ,b" -> {"a", "b"}: split on commas, trimmed, empty pieces dropped.
std::vector<std::string> SplitCategories(std::string_view text);

// The text with "\", "%" and "_" escaped by a backslash, so that a LIKE
// pattern built from it matches it literally.
std::string EscapeLike(std::string_view text);

struct ListFilter {
  std::vector<std::string> categories;
  std::string country, city, groupID, q;
  bool archived = false;  // archived places instead of active ones
  // The group of a trip the caller edits: its places are listed in place of
  // the caller's own scope (the handler has checked the trip).
  std::string tripGroupID;
};

struct ListPage {
  std::vector<model::Place> items;
  std::int64_t total = 0;
};

// A page of the filtered places, newest first; a negative limit is none.
// `index` says whether the text search may narrow by the trigram table.
core::Result<ListPage> List(const database::Handle& db, const TextIndex& index, std::string_view userID,
                            const ListFilter& f, std::int64_t page, std::int64_t limit);

struct FilterRow {
  std::string country, city;
  std::int64_t count = 0;
};

// Active places with a country, counted by country and city.
core::Result<std::vector<FilterRow>> Filters(const database::Handle& db, std::string_view userID,
                                             std::string_view groupID);

// The live place with that id, any status; database::kNoRows when none.
core::Result<model::Place> Load(const database::Handle& db, std::string_view id);

// The group's live place saved from that Google place, the first by id.
core::Result<model::Place> FindByGooglePlaceID(const database::Handle& db, std::string_view groupID,
                                               std::string_view googlePlaceID);

// The group's live place of exactly that name and position, the first by id
// (how a place carried over from another server is recognised without a
// Google id).
core::Result<model::Place> FindByNameAndPosition(const database::Handle& db, std::string_view groupID,
                                                 std::string_view name, double lat, double lng);

// The live places among these ids, in no particular order.
core::Result<std::vector<model::Place>> LoadMany(const database::Handle& db, const std::vector<std::string>& ids);

// Active places in the box within the scope (and group), by latitude,
// then longitude; without those at 0,0 when `skipUnpositioned`.
core::Result<std::vector<model::Place>> InBox(const database::Handle& db, const geo::Box& box, std::string_view userID,
                                              std::string_view groupID,
                                              std::optional<std::int64_t> limit, bool skipUnpositioned);

// A place that has a position but no country yet.
struct Unlocated {
  std::string id;
  double lat = 0, lng = 0;
};
// The user's live places (any status) without a country and with a
// longitude, for a geocoder to fill in; oldest first.
core::Result<std::vector<Unlocated>> UnlocatedPlaces(const database::Handle& db, std::string_view userID);

// How trips use a place: stops of live trips that have it as their place,
// or as their arrival or departure point.
struct References {
  std::int64_t refs = 0;    // stop rows that use it in any way
  std::int64_t stops = 0;   // ... as the stop's place
  std::int64_t access = 0;  // ... as arrival or departure point
  std::int64_t photos = 0;  // photos attached to the place
};
core::Result<References> CountReferences(const database::Handle& db, std::string_view placeID);

// Every rating of the place.
core::Result<std::vector<model::PlaceInteraction>> Reactions(const database::Handle& db, std::string_view placeID);

// The user's rating of the place replaced, in one transaction of its own. On
// PostgreSQL the place row is locked first, so two ratings at once queue
// instead of both inserting; SQLite's write lock already serialises them.
core::Result<model::PlaceInteraction> ReplaceRating(const database::Db& db, const std::string& userID,
                                                    const std::string& placeID, std::int64_t rating);

// Removes the user's ratings of the place; the rows removed.
core::Result<std::int64_t> DeleteRatings(const database::Handle& db, std::string_view userID,
                                         std::string_view placeID);

}  // namespace areas::places
