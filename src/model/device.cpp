/*
 * Declares the table, columns, foreign keys and JSON flags of four device and token records by
 * specializing Describe<E>. Each specialization builds its Entity once, in a function-local static
 * on the first call, and then returns that same object by reference to every caller. The F entries
 * here pass no JSON key, only a kOmit or kHidden flag where one applies. The third constructor
 * argument, empty in every entry here, is the index list. The fourth holds foreign keys built with
 * fk, each pointing at the id column of the referenced table.
 */
#include "model/device.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<DeviceToken>& Describe<DeviceToken>() {
  // token_hash is required and unique, so a stored hash can pick out at most one device, and it
  // carries kHidden. The kind default 'user' matches the struct's initializer.
  static const Entity<DeviceToken> e(
      "device_tokens",
      {
          F(&DeviceToken::ID, id()),
          F(&DeviceToken::UserID, Col("user_id", kUuid).NotNull().Index()),
          F(&DeviceToken::Name, Col("name", kText).NotNull().Default("''")),
          F(&DeviceToken::Kind, Col("kind", kText).NotNull().Default("'user'")),
          F(&DeviceToken::TokenHash, Col("token_hash", kText).NotNull().Unique(), kHidden),
          F(&DeviceToken::CreatedAt, Col("created_at", kTime)),
          F(&DeviceToken::LastSeenAt, Col("last_seen_at", kTime), kOmit),
          F(&DeviceToken::RevokedAt, Col("revoked_at", kTime), kOmit),
      },
      {}, {fk("fk_device_tokens_user", "user_id", "users")});
  return e;
}

template <>
const Entity<PairingToken>& Describe<PairingToken>() {
  // There is no id column: token_hash is the primary key, so the creator must set it before
  // inserting. The optional user, trip and group references each get a foreign key, while user_id
  // alone is indexed.
  static const Entity<PairingToken> e(
      "pairing_tokens",
      {
          F(&PairingToken::TokenHash, Col("token_hash", kText).PrimaryKey(), kHidden),
          F(&PairingToken::UserID, Col("user_id", kUuid).Index(), kOmit),
          F(&PairingToken::TripID, Col("trip_id", kUuid), kOmit),
          F(&PairingToken::TripRole, Col("trip_role", kText).NotNull().Default("''"), kOmit),
          F(&PairingToken::GroupID, Col("group_id", kUuid), kOmit),
          F(&PairingToken::DeviceName, Col("device_name", kText), kHidden),
          F(&PairingToken::InviteeName, Col("invitee_name", kText).NotNull().Default("''"), kHidden),
          F(&PairingToken::MultiUse, Col("multi_use", kBool).NotNull().Default("false"), kHidden),
          F(&PairingToken::ExpiresAt, Col("expires_at", kTime)),
          F(&PairingToken::UsedAt, Col("used_at", kTime), kOmit),
          F(&PairingToken::CreatedAt, Col("created_at", kTime)),
          F(&PairingToken::ConsumedIdempotencyKey, Col("consumed_idempotency_key", kText), kHidden),
          F(&PairingToken::ConsumedDeviceTokenID, Col("consumed_device_token_id", kUuid), kHidden),
      },
      {},
      {fk("fk_pairing_tokens_user", "user_id", "users"), fk("fk_pairing_tokens_trip", "trip_id", "trips"),
       fk("fk_pairing_tokens_group", "group_id", "groups")});
  return e;
}

template <>
const Entity<InviteToken>& Describe<InviteToken>() {
  // Only the table name and fields are passed, so no foreign key ties user_id to users here.
  // hub_invite_id must be unique.
  static const Entity<InviteToken> e("invite_tokens", {
      F(&InviteToken::ID, id()),
      F(&InviteToken::HubInviteID, Col("hub_invite_id", kText).NotNull().Unique()),
      F(&InviteToken::UserID, Col("user_id", kUuid).NotNull().Index()),
      F(&InviteToken::Token, Col("token", kText).NotNull()),
      F(&InviteToken::Label, Col("label", kText)),
      F(&InviteToken::CreatedAt, Col("created_at", kTime)),
  });
  return e;
}

template <>
const Entity<PushSubscription>& Describe<PushSubscription>() {
  // Each subscription needs both a user and a device token row, and both references are enforced.
  // endpoint is unique, and the two key fields are hidden.
  static const Entity<PushSubscription> e(
      "push_subscriptions",
      {
          F(&PushSubscription::ID, id()),
          F(&PushSubscription::UserID, Col("user_id", kUuid).NotNull().Index()),
          F(&PushSubscription::DeviceTokenID, Col("device_token_id", kUuid).NotNull().Index()),
          F(&PushSubscription::Endpoint, Col("endpoint", kText).NotNull().Unique()),
          F(&PushSubscription::P256dh, Col("p256dh", kText).NotNull(), kHidden),
          F(&PushSubscription::Auth, Col("auth", kText).NotNull(), kHidden),
          F(&PushSubscription::CreatedAt, Col("created_at", kTime)),
          F(&PushSubscription::LastUsedAt, Col("last_used_at", kTime), kOmit),
      },
      {},
      {fk("fk_push_subscriptions_user", "user_id", "users"),
       fk("fk_push_subscriptions_device_token", "device_token_id", "device_tokens")});
  return e;
}

}  // namespace model
