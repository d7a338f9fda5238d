// Pairing offers for people, member invites, stored hub invites, AI
// connections, and the device list.
#pragma once

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::devices {

class DeviceHandler {
 public:
  DeviceHandler(database::Db db, const config::Config& cfg, core::Clock now)
      : db_(std::move(db)), cfg_(cfg), now_(std::move(now)) {}

  core::Result<void> CreatePairingOffer(http::Context& c) const;  // POST   /api/pairing/offer
  core::Result<void> CreateMemberInvite(http::Context& c) const;  // POST   /api/pairing/member-invite
  core::Result<void> RegenerateInvite(http::Context& c) const;    // POST   /api/users/:id/invite
  core::Result<void> ResetInvite(http::Context& c) const;         // POST   /api/users/:id/reset-invite
  core::Result<void> StoreInviteToken(http::Context& c) const;    // POST   /api/invites/token
  core::Result<void> ListInviteTokens(http::Context& c) const;    // GET    /api/invites/tokens
  core::Result<void> CreateMCPDevice(http::Context& c) const;     // POST   /api/mcp-devices
  core::Result<void> ListDevices(http::Context& c) const;         // GET    /api/devices
  core::Result<void> RevokeDevice(http::Context& c) const;        // DELETE /api/devices/:id

 private:
  core::Result<void> reissueInvite(http::Context& c, bool reset) const;

  database::Db db_;
  const config::Config& cfg_;
  core::Clock now_;
};

}  // namespace areas::devices
