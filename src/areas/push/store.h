// The push subscriptions' SQL.
#pragma once

#include <string_view>

#include "core/error.h"
#include "database/database.h"

namespace areas::push {

struct NewSubscription {
  std::string_view userID;
  std::string_view deviceTokenID;
  std::string_view endpoint;
  std::string_view p256dh;
  std::string_view auth;
};

// One row per endpoint: registering a known endpoint again (from the same
// browser, or after it moved to another user or device) takes the row over.
core::Result<void> UpsertSubscription(const database::Handle& db, const NewSubscription& s);

// Removes the caller's subscription of that endpoint; none is no error.
core::Result<void> DeleteSubscription(const database::Handle& db, std::string_view userID, std::string_view endpoint);

}  // namespace areas::push
