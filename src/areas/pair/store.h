// The SQL of redeeming a pairing code that is not pairing's own
// (pairing/store.h writes the codes and devices).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace areas::pair::store {

// Gives the user the role on the trip, replacing any role he had.
core::Result<std::int64_t> UpsertTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID, std::string_view role, const core::Time& now);

}  // namespace areas::pair::store
