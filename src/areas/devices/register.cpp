/*
 * Attaches the device, pairing and invite endpoints to the API group, all served by one
 * DeviceHandler built from the shared database, config and clock. Each route's middleware list
 * runs in order, so on the member-invite route the human-device guard runs before
 * CreateMemberInvite is reached.
 */
#include "areas/devices/register.h"

#include "areas/common/bind.h"
#include "areas/devices/device_handler.h"
#include "middleware/guards.h"

namespace areas::devices {

void Register(http::Group& api, const areas::Deps& deps) {
  // A single handler instance is shared by every route below rather than built per request.
  auto h = std::make_shared<DeviceHandler>(deps.db, deps.cfg, deps.now);
  api.Post("/pairing/offer", {Bind(h, &DeviceHandler::CreatePairingOffer)});
  // An offer makes a member: only a person may hand one out.
  api.Post("/pairing/member-invite", {middleware::RequireHumanDevice(), Bind(h, &DeviceHandler::CreateMemberInvite)});
  api.Post("/invites/token", {Bind(h, &DeviceHandler::StoreInviteToken)});
  api.Get("/invites/tokens", {Bind(h, &DeviceHandler::ListInviteTokens)});
  api.Post("/users/:id/invite", {Bind(h, &DeviceHandler::RegenerateInvite)});
  api.Post("/users/:id/reset-invite", {Bind(h, &DeviceHandler::ResetInvite)});
  api.Post("/mcp-devices", {Bind(h, &DeviceHandler::CreateMCPDevice)});
  api.Get("/devices", {Bind(h, &DeviceHandler::ListDevices)});
  api.Delete("/devices/:id", {Bind(h, &DeviceHandler::RevokeDevice)});
}

}  // namespace areas::devices
