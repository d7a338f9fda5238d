// The SQL of the user administration; writes go to the users table's
// owner (service/users.h) and pairing's.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::users::store {

// The deletion rule's two refusals, compared by identity.
inline constexpr core::ErrorKind kHasDeviceHistory{"pairing: user has device history, cannot hard delete"};
inline constexpr core::ErrorKind kHasMembership{"pairing: user has group/trip membership, cannot hard delete"};

// Every live user, oldest first.
core::Result<std::vector<model::User>> AllUsers(const database::Handle& db);

// Hard-deletes a user who never paired a device (revoked ones count) and
// is on no group roster or trip, with his pairing codes; all or nothing.
core::Result<void> RemovePendingUser(const database::Handle& db, std::string_view userID);

// id, name, email, role of the active users, oldest first.
core::Result<database::Rows> Directory(const database::Handle& db);

}  // namespace areas::users::store
