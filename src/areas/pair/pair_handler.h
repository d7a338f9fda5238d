// POST /api/pair: a device trades the code of a pairing offer for its own
// device token. Unauthenticated; retries with the same idempotency key get
// the same token back.
#pragma once

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "model/model.h"

namespace areas::pair {

class PairHandler {
 public:
  PairHandler(database::Db db, const config::Config& cfg, core::Clock now)
      : db_(std::move(db)), cfg_(cfg), now_(std::move(now)) {}

  core::Result<void> Pair(http::Context& c) const;  // POST /api/pair

 private:
  core::Result<void> replayPairedToken(http::Context& c, const model::PairingToken& token,
                                       const std::string& idempotencyKey) const;
  // A share code's answer names its trip, so the invitee lands on it.
  core::Result<void> answer(http::Context& c, int status, const std::string& deviceToken,
                            const model::DeviceToken& device, const model::User& user,
                            const model::PairingToken& token) const;

  database::Db db_;
  const config::Config& cfg_;
  core::Clock now_;
};

}  // namespace areas::pair
