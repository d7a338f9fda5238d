/*
 * Implements the device and invite endpoints over the database handle, config and clock that
 * DeviceHandler holds. Each endpoint that mints an offer first resolves a public URL and answers
 * 409 when there is none. Endpoints that could give an account a new human device refuse AI (MCP)
 * callers. Regenerate and reset share reissueInvite, which invalidates unused tokens in one
 * transaction before minting; reset also revokes active devices. Storage errors become 500s that
 * carry the error underneath.
 */
#include "areas/devices/device_handler.h"

#include "areas/common/fields.h"
#include "areas/common/loose_body.h"
#include "areas/devices/store.h"
#include "areas/users/member_target.h"
#include "core/text.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "pairing/offer.h"
#include "pairing/pairing.h"
#include "pairing/store.h"
#include "service/users.h"

namespace areas::devices {
namespace {

// Copies into an owned string, since the text viewed is often a temporary such as
// body.String(...).
std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Offer JSON plus user_id, for answers that name the account the offer pairs.
boost::json::object withUser(const pairing::MintedOffer& m, std::string_view userID) {
  auto out = m.ToJSON();
  out["user_id"] = userID;
  return out;
}

}  // namespace

core::Result<void> DeviceHandler::CreatePairingOffer(http::Context& c) const {
  // An AI connection pairing a "user" device would shed the limits that
  // RequireHumanDevice puts on it.
  if (middleware::IsMCPDevice(c)) return middleware::MCPForbidden();
  std::string caller = middleware::UserID(c);
  if (caller.empty()) return core::HttpFail(401, "unauthorized");
  LooseBody body(c);
  // The bound is checked before any other work, so an over-long name mints nothing.
  if (auto r = body.Fits({{"name", Text::Line}}); !r) return r;
  std::string target = caller;
  // An absent user_id, or one equal to the caller, keeps the caller as target; only a different id
  // needs admin.
  if (std::string requested = body.String("user_id"); !requested.empty() && requested != caller) {
    if (!middleware::IsAdmin(c)) return core::HttpFail(403, "only admin can create pairing offers for other members");
    // A malformed id and an inactive or missing user give the same 404.
    if (!IsID(requested) || !service::FindActiveUser(db_, requested)) {
      return core::HttpFail(404, "target user not found or inactive");
    }
    target = std::move(requested);
  }
  std::string url = pairing::resolveConnectPublicURL(db_, cfg_);
  if (url.empty()) return core::HttpFail(409, std::string(pairing::kNoReachableAddress));
  // The offer is minted for target, named by the body's name ("" when absent), and expires
  // kInviteLifetime after now_().
  auto minted = pairing::MintPairingOffer(db_, cfg_, target, body.String("name"), url, pairing::kInviteLifetime,
                                          core::Time::FromSystem(now_()));
  if (!minted) return core::HttpFail(500, "failed to create pairing offer", std::move(minted.error()));
  return c.JSON(200, minted->ToJSON());
}

core::Result<void> DeviceHandler::CreateMemberInvite(http::Context& c) const {
  // Permission is checked before the URL, so a caller without rights gets 403 even when no address
  // exists.
  if (!middleware::CanManageUsers(c)) return core::HttpFail(403, "only admin or sharer can create member invites");
  std::string url = pairing::resolveConnectPublicURL(db_, cfg_);
  if (url.empty()) return core::HttpFail(409, std::string(pairing::kNoReachableAddress));
  LooseBody body(c);
  if (auto r = body.Fits({{"name", Text::Line}, {"identity_hash", Text::Token}}); !r) return r;
  // The identity hash is trimmed before lookup; the name is passed as sent.
  auto member = pairing::GetOrCreatePendingMember(db_, body.String("name"), trimmed(body.String("identity_hash")));
  if (!member) return core::HttpFail(500, "failed to create pending member", std::move(member.error()));
  auto minted = pairing::MintPairingOffer(db_, cfg_, member->ID, "", url, pairing::kInviteLifetime,
                                          core::Time::FromSystem(now_()));
  if (!minted) return core::HttpFail(500, "failed to create member invite", std::move(minted.error()));
  return c.JSON(200, withUser(*minted, member->ID));
}

core::Result<void> DeviceHandler::RegenerateInvite(http::Context& c) const { return reissueInvite(c, false); }

core::Result<void> DeviceHandler::ResetInvite(http::Context& c) const { return reissueInvite(c, true); }

// The target check runs first, so a caller without rights gets its 403 or 404 before the MCP
// refusal.
core::Result<void> DeviceHandler::reissueInvite(http::Context& c, bool reset) const {
  auto target = users::RequireManageableMemberTarget(c, db_);
  if (!target) return std::unexpected(std::move(target.error()));
  // The caller's own account is a possible target: an AI connection must
  // not hand itself a "user" device this way either.
  if (middleware::IsMCPDevice(c)) return middleware::MCPForbidden();
  std::string url = pairing::resolveConnectPublicURL(db_, cfg_);
  if (url.empty()) return core::HttpFail(409, std::string(pairing::kNoReachableAddress));
  // All the steps run through tx inside one db_.Transaction. Regenerate only invalidates unused
  // tokens, while reset also revokes the target's active devices.
  auto minted = db_.Transaction([&](database::Tx& tx) -> core::Result<pairing::MintedOffer> {
    if (reset) {
      if (auto r = pairing::RevokeActiveDevices(tx, target->ID); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = pairing::InvalidateUnusedTokens(tx, target->ID); !r) return std::unexpected(std::move(r.error()));
    return pairing::MintPairingOffer(tx, cfg_, target->ID, "", url, pairing::kInviteLifetime,
                                     core::Time::FromSystem(now_()));
  });
  if (!minted) {
    return core::HttpFail(500, reset ? "failed to reset invite" : "failed to regenerate invite",
                          std::move(minted.error()));
  }
  return c.JSON(200, withUser(*minted, target->ID));
}

// A strict body, unlike the minting ones: a wrong-typed field gives 400 "invalid body". The bounds
// are checked before trimming, so surrounding spaces count.
core::Result<void> DeviceHandler::StoreInviteToken(http::Context& c) const {
  std::string caller = middleware::UserID(c);
  if (caller.empty()) return core::HttpFail(401, "unauthorized");
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid body");
  BodyFields f(*body);
  model::InviteToken row;
  row.HubInviteID = trimmed(f.String("invite_id", Text::Token).value_or(""));
  row.Token = trimmed(f.String("token", Text::Token).value_or(""));
  row.Label = trimmed(f.String("label", Text::Line).value_or(""));
  // Type and bound failures are answered before the required-field check.
  if (auto r = f.Check("invalid body"); !r) return r;
  // A value that is blank after trimming counts as missing.
  if (row.HubInviteID.empty() || row.Token.empty()) return core::HttpFail(400, "invite_id and token are required");
  row.ID = model::NewID();
  row.UserID = caller;
  row.CreatedAt = core::Time::FromSystem(now_());
  auto n = pairing::UpsertInviteToken(db_, row);
  if (!n) return core::HttpFail(500, "failed to store invite token", std::move(n.error()));
  // A count of 0 is answered as the invite being held by another user.
  if (*n == 0) return core::HttpFail(409, "invite already stored by another user");
  return c.JSON(200, boost::json::object{{"ok", true}});
}

core::Result<void> DeviceHandler::ListInviteTokens(http::Context& c) const {
  std::string caller = middleware::UserID(c);
  if (caller.empty()) return core::HttpFail(401, "unauthorized");
  auto rows = store::InviteTokensOf(db_, caller);
  if (!rows) return core::HttpFail(500, "failed to list invite tokens", std::move(rows.error()));
  return c.JSON(200, boost::json::object{{"data", model::ToJSONArray(*rows)}});
}

core::Result<void> DeviceHandler::CreateMCPDevice(http::Context& c) const {
  // The MCP refusal comes before the auth check.
  if (middleware::IsMCPDevice(c)) return core::HttpFail(403, "an AI identity cannot issue another AI seat");
  std::string caller = middleware::UserID(c);
  if (caller.empty()) return core::HttpFail(401, "unauthorized");
  LooseBody body(c);
  if (auto r = body.Fits({{"name", Text::Line}}); !r) return r;
  auto issued = pairing::NewDeviceToken();
  if (!issued) return core::HttpFail(500, "failed to create mcp device token", std::move(issued.error()));
  model::DeviceToken device;
  device.UserID = caller;
  device.Name = trimmed(body.String("name"));
  // A name that is blank after trimming becomes "AI".
  if (device.Name.empty()) device.Name = "AI";
  device.Kind = std::string(middleware::kDeviceKindMCP);
  // The row keeps only the hash; the token itself is sent back in this answer.
  device.TokenHash = issued->hash;
  if (auto r = pairing::CreateDevice(db_, device); !r) {
    return core::HttpFail(500, "failed to create mcp device token", std::move(r.error()));
  }
  return c.JSON(201, boost::json::object{
                         {"device_token", issued->token}, {"id", device.ID}, {"name", device.Name}, {"kind", device.Kind}});
}

core::Result<void> DeviceHandler::ListDevices(http::Context& c) const {
  // An admin passes an empty owner, which lists every user's devices.
  std::string owner = middleware::IsAdmin(c) ? std::string() : middleware::UserID(c);
  // A non-admin without a user id gets an empty list, since an empty owner would otherwise mean
  // all devices.
  if (owner.empty() && !middleware::IsAdmin(c)) return c.JSON(200, boost::json::array{});
  auto devices = store::ActiveDevices(db_, owner);
  if (!devices) return core::HttpFail(500, "failed to list devices", std::move(devices.error()));
  return c.JSON(200, model::ToJSONArray(*devices));
}

core::Result<void> DeviceHandler::RevokeDevice(http::Context& c) const {
  // A malformed id answers the same 404 as a missing device.
  auto id = IDParam(c, "id", "device not found");
  if (!id) return std::unexpected(std::move(id.error()));
  std::string owner = middleware::IsAdmin(c) ? std::string() : middleware::UserID(c);
  if (owner.empty() && !middleware::IsAdmin(c)) return core::HttpFail(404, "device not found");
  auto n = pairing::RevokeDevice(db_, *id, owner, core::Time::FromSystem(now_()));
  if (!n) return core::HttpFail(500, "failed to revoke device", std::move(n.error()));
  // A device that is missing, someone else's, or already revoked all give 0 rows and the same 404.
  if (*n == 0) return core::HttpFail(404, "device not found");
  return c.NoContent(204);
}

}  // namespace areas::devices
