// The SQL of redeeming a pairing code.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace areas::pair::store {

// Marks the code used unless someone else did first: the one guard of
// single use. The rows changed (0 when it was already used).
core::Result<std::int64_t> ClaimCode(const database::Handle& db, std::string_view tokenHash, const core::Time& now);

// Records which key and device redeemed a single-use code, for replays.
core::Result<std::int64_t> StampConsumed(const database::Handle& db, std::string_view tokenHash,
                                         std::string_view idempotencyKey, std::string_view deviceID);

// Gives the user the role on the trip, replacing any role he had.
core::Result<std::int64_t> UpsertTripMember(const database::Handle& db, std::string_view tripID,
                                            std::string_view userID, std::string_view role, const core::Time& now);

}  // namespace areas::pair::store
