// Paired devices, pairing codes, invites and push subscriptions.
// Declared once in device.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct DeviceToken {
  std::string ID;
  std::string UserID;
  std::string Name;
  std::string Kind = "user";
  std::string TokenHash;  // hidden
  Time CreatedAt;
  OptTime LastSeenAt;
  OptTime RevokedAt;
};

// Keyed by its hash; no id and no hook (the creator sets TokenHash).
struct PairingToken {
  std::string TokenHash;  // hidden
  OptString UserID;
  OptString TripID;
  std::string TripRole;
  OptString GroupID;
  std::string DeviceName;   // hidden
  std::string InviteeName;  // hidden
  bool MultiUse = false;    // hidden
  Time ExpiresAt;
  OptTime UsedAt;
  Time CreatedAt;
  OptString ConsumedIdempotencyKey;  // hidden
  OptString ConsumedDeviceTokenID;   // hidden
};

struct InviteToken {
  std::string ID;
  std::string HubInviteID;
  std::string UserID;
  std::string Token;
  std::string Label;
  Time CreatedAt;
};

struct PushSubscription {
  std::string ID;
  std::string UserID;
  std::string DeviceTokenID;
  std::string Endpoint;
  std::string P256dh;  // hidden
  std::string Auth;    // hidden
  Time CreatedAt;
  OptTime LastUsedAt;
};

template <> const Entity<DeviceToken>& Describe<DeviceToken>();
template <> const Entity<PairingToken>& Describe<PairingToken>();
template <> const Entity<InviteToken>& Describe<InviteToken>();
template <> const Entity<PushSubscription>& Describe<PushSubscription>();

}  // namespace model
