// The owner of the places table: a place's creation, its changes, and its
// soft delete (alone, or with its group). Reads live in the places area's
// store (areas/places/store.h), which is also how other areas create one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace service {

core::Result<void> CreatePlace(const database::Handle& db, model::Place& place);

// Sets the status of a live place; the rows changed.
core::Result<std::int64_t> SetPlaceStatus(const database::Handle& db, std::string_view placeID,
                                          std::string_view status, const core::Time& now);

// The place's fields given by name, with updated_at; the rows changed.
core::Result<std::int64_t> UpdatePlace(const database::Handle& db, std::string_view placeID,
                                       const model::Assignments& changes, const core::Time& now);

// Where a live place lies, from a geocoder: its country and city, and its
// address only when it has none (a member's own address stays). Only a
// place still without a country is changed, so a country set meanwhile
// stays too; updated_at is left as it is. The rows changed.
core::Result<std::int64_t> FillPlaceLocation(const database::Handle& db, std::string_view placeID,
                                             std::string_view country, std::string_view city,
                                             std::string_view address);

// Lets go of the place's photos and marks the place deleted; the rows marked.
core::Result<std::int64_t> SoftDeletePlace(const database::Handle& tx, std::string_view placeID,
                                           const core::Time& now);

// Marks every live place of the group deleted. Runs inside the caller's transaction.
core::Result<void> SoftDeleteGroupPlaces(const database::Handle& tx, std::string_view groupID, const core::Time& now);

}  // namespace service
