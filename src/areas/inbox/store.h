// The SQL of the inbox: each user's items, only ever by their owner.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::inbox::store {

// The user's item `id`; kNoRows when it is missing or someone else's.
core::Result<model::InboxItem> OwnItem(const database::Handle& db, std::string_view userID, std::string_view id);

// The user's items, newest first, only those of `status` unless it is
// empty; at most `limit` (a negative limit is none).
core::Result<std::vector<model::InboxItem>> OwnItems(const database::Handle& db, std::string_view userID,
                                                     std::string_view status, std::int64_t limit);

core::Result<void> CreateItem(const database::Handle& db, model::InboxItem& item);

// Sets `changes` on the item and mirrors them into it; the rows changed.
core::Result<std::int64_t> UpdateItem(const database::Handle& db, model::InboxItem& item,
                                      const model::Assignments& changes);

// Deletes the user's item `id`; the rows changed (0 for anyone else's).
core::Result<std::int64_t> DeleteOwnItem(const database::Handle& db, std::string_view userID, std::string_view id);

}  // namespace areas::inbox::store
