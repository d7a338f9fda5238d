/*
 * Tests device-token derivation and code hashing without a database. It then runs per-engine tests
 * of the installation identity, including racing first calls and stored keys that must be rejected
 * and left in place. Further per-engine tests cover the idempotency secret, pending and share-link
 * members, and the two bulk invalidations.
 */
#include "pairing/pairing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "config/settings_store.h"
#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"

namespace pairing {
namespace {

TEST(Pairing, DeriveDeviceTokenIsStableAndKeyed) {
  const std::string secret(64, 'a'), key = "idem-key-1", hash = HashPairingToken("code");
  std::string tok = DeriveDeviceToken(secret, key, hash);
  // The 4-character "wkd_" prefix plus 64 hex digits of HMAC-SHA256 gives 68.
  EXPECT_EQ(tok.size(), 68u);
  EXPECT_TRUE(tok.starts_with("wkd_"));
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(DeriveDeviceToken(secret, key, hash), tok);
  // Changing any one input changes the token, so each of the secret, the idempotency key and the
  // code hash takes part.
  EXPECT_NE(DeriveDeviceToken(secret, "idem-key-2", hash), tok);
  EXPECT_NE(DeriveDeviceToken(secret, key, HashPairingToken("codf")), tok);
  EXPECT_NE(DeriveDeviceToken(std::string(64, 'b'), key, hash), tok);
  // The secret is used as text, not hex-decoded: "aa" and "AA" differ.
  EXPECT_NE(DeriveDeviceToken("aa", key, hash), DeriveDeviceToken("AA", key, hash));
  // The SHA-256 digest of "abc" in lower-case hex.
  EXPECT_EQ(HashPairingToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class PairingDB : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }
  // Assumes the query succeeds; value() throws on an error result.
  std::int64_t count(const std::string& sql) { return db_.QueryOne(sql)->Get<std::int64_t>(0).value(); }
};

TEST_P(PairingDB, IdentityIsMadeOnceAndReadBack) {
  auto first = LoadOrCreateIdentity(db_);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->PublicKeyB64().size(), 44u);
  unsigned char derived[32];
  // crypto_scalarmult_base derives the Curve25519 public key from the secret key, so a match shows
  // a consistent pair.
  ASSERT_EQ(crypto_scalarmult_base(derived, first->SecretKey.data()), 0);
  EXPECT_EQ(0, std::memcmp(derived, first->PublicKey.data(), 32));  // a real key pair

  auto again = LoadOrCreateIdentity(db_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ServerID, first->ServerID);
  EXPECT_EQ(again->PublicKey, first->PublicKey);
  EXPECT_EQ(again->SecretKey, first->SecretKey);
  // Reloading does not add a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_identities"), 1);
}

TEST_P(PairingDB, ConcurrentFirstCallsAgree) {
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Four threads race on an empty table.
    threads.emplace_back([&, i] {
      if (auto id = LoadOrCreateIdentity(db_)) ids[i] = id->ServerID;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_identities"), 1);
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // Rules out every thread having failed, which would leave all ids equal but empty.
  EXPECT_FALSE(ids[0].empty());
}

TEST_P(PairingDB, BrokenStoredKeysFailAndStay) {
  const std::string valid = std::string(43, 'A') + "=";  // 32 zero bytes
  struct Case {
    std::string publicKey, secretKey, error;
  } cases[] = {
      {std::string(40, 'A') + "AA==", valid, "pairing: invalid stored public key"},  // 31 bytes
      {"", valid, "pairing: invalid stored public key"},
      {"not base64!", valid, "pairing: invalid stored public key"},
      {std::string(43, '-') + "=", valid, "pairing: invalid stored public key"},  // URL-safe alphabet
      {std::string(43, 'A'), valid, "pairing: invalid stored public key"},      // padding missing
      {valid + "AAAA", valid, "pairing: invalid stored public key"},            // 35 bytes
      {valid, std::string(40, 'A') + "AA==", "pairing: invalid stored secret key"},
  };
  for (const auto& tc : cases) {
    // Each case starts from exactly one hand-written row.
    ASSERT_TRUE(db_.Exec("DELETE FROM server_identities"));
    ASSERT_TRUE(db_.Exec("INSERT INTO server_identities (server_id, public_key, secret_key, created_at) VALUES (?, ?, ?, ?)",
                         "11111111-1111-4111-8111-111111111111", tc.publicKey, tc.secretKey, core::Time::Now()));
    auto got = LoadOrCreateIdentity(db_);
    ASSERT_FALSE(got) << tc.publicKey;
    EXPECT_EQ(got.error().Text(), tc.error) << tc.publicKey;
    auto row = db_.QueryOne("SELECT public_key FROM server_identities");
    // A rejected row is not replaced or rewritten.
    EXPECT_EQ(row->Get<std::string>(0).value(), tc.publicKey);
    // No second identity is created beside the broken one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_identities"), 1);
  }
  ASSERT_TRUE(db_.Exec("UPDATE server_identities SET public_key = ?, secret_key = ?", valid, valid));
  // Once the keys are valid, the same stored server id loads.
  auto fixed = LoadOrCreateIdentity(db_);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->ServerID, "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(fixed->PublicKeyB64(), valid);
}

TEST_P(PairingDB, IdempotencySecretIsMadeOnceAndKept) {
  auto s1 = GetOrCreateIdempotencySecret(db_);
  ASSERT_TRUE(s1) << s1.error().Text();
  // 32 random bytes as lower-case hex give 64 digits.
  EXPECT_EQ(s1->size(), 64u);
  EXPECT_EQ(s1->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(GetOrCreateIdempotencySecret(db_).value(), *s1);
  EXPECT_EQ(config::ResolveSetting(&db_, "pairing_idempotency_secret", ""), *s1);

  // An empty stored value counts as none; inside a transaction it works too.
  ASSERT_TRUE(config::SaveSetting(db_, "pairing_idempotency_secret", ""));
  // The empty value is replaced inside the transaction and the new value is returned.
  auto s2 = db_.Transaction([&](database::Tx& tx) { return GetOrCreateIdempotencySecret(tx); });
  ASSERT_TRUE(s2);
  // A fresh secret is made, not the earlier one.
  EXPECT_NE(*s2, *s1);
  EXPECT_EQ(config::ResolveSetting(&db_, "pairing_idempotency_secret", ""), *s2);
}

TEST_P(PairingDB, PendingMembers) {
  // The name is trimmed and the hash is stored on the new member.
  auto u1 = GetOrCreatePendingMember(db_, "  Ann  ", "h");
  ASSERT_TRUE(u1) << u1.error().Text();
  EXPECT_EQ(u1->Name, "Ann");
  EXPECT_EQ(u1->Role, "member");
  EXPECT_TRUE(u1->IsActive);
  EXPECT_FALSE(u1->IsGuest);
  EXPECT_TRUE(u1->Email.starts_with("member-"));
  EXPECT_TRUE(u1->Email.ends_with("@" + std::string(model::kPendingMemberEmailDomain)));
  EXPECT_EQ(u1->IdentityHash, "h");

  // The same hash finds the same pending member.
  auto same = GetOrCreatePendingMember(db_, "Ann", "h");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->ID, u1->ID);

  // A different non-empty name renames the found member.
  auto renamed = GetOrCreatePendingMember(db_, "Annie", "h");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->ID, u1->ID);
  EXPECT_EQ(model::FindByID<model::User>(db_, u1->ID)->Name, "Annie");

  auto blank = GetOrCreatePendingMember(db_, "", "h");
  ASSERT_TRUE(blank);
  EXPECT_EQ(model::FindByID<model::User>(db_, u1->ID)->Name, "Annie");  // an empty name keeps the stored one

  // Without a hash every call makes a new member; a blank name gives "Member".
  auto a = GetOrCreatePendingMember(db_, " \t", "");
  auto b = GetOrCreatePendingMember(db_, "", "");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ID, b->ID);
  EXPECT_NE(a->Email, b->Email);
  EXPECT_EQ(a->Name, "Member");
  EXPECT_FALSE(a->IdentityHash);

  // Only a pending member is found by the hash. Anyone else holding it
  // (inactive, paired a device, an admin, a real address) is left alone and
  // a new member without the hash is made.
  struct Holder {
    std::string what, sql;
  } holders[] = {
      {"inactive", "UPDATE users SET is_active = false WHERE id = ?"},
      {"admin", "UPDATE users SET role = 'admin' WHERE id = ?"},
      {"real address", "UPDATE users SET email = 'ann@example.test' WHERE id = ?"},
      {"paired", ""},
  };
  // Each holder uses its own hash, so earlier cases do not affect later ones.
  for (const auto& h : holders) {
    std::string hash = "hash-" + h.what;
    auto holder = GetOrCreatePendingMember(db_, "Ann", hash);
    ASSERT_TRUE(holder) << h.what;
    if (!h.sql.empty()) {
      ASSERT_TRUE(db_.Exec(h.sql, holder->ID));
    } else {
      model::DeviceToken d;
      d.UserID = holder->ID;
      d.TokenHash = NewDeviceToken()->hash;
      d.RevokedAt = core::Time::Now();  // revoked devices count: he joined once
      ASSERT_TRUE(model::Create(db_, d));
    }
    // Another caller presenting the same hash must get a separate account.
    auto other = GetOrCreatePendingMember(db_, "Mallory", hash);
    ASSERT_TRUE(other) << h.what << ": " << other.error().Text();
    EXPECT_NE(other->ID, holder->ID) << h.what;
    // The new member is made without the hash, because the existing holder keeps it.
    EXPECT_FALSE(other->IdentityHash) << h.what;
    // The holder is not renamed to the new caller's name.
    EXPECT_EQ(model::First<model::User>(db_, "id = ?", {database::Value(holder->ID)})->Name, "Ann") << h.what;
  }
}

TEST_P(PairingDB, ShareLinkMembers) {
  model::PairingToken tok;
  struct Case {
    std::string invitee, device, name;
  } cases[] = {
      {"  Zoe ", "Pixel", "Zoe"},
      {" ", "  Pixel 8 ", "Pixel 8"},
      {"", " \t", "Invitee"},
  };
  std::string lastID;
  for (const auto& tc : cases) {
    tok.InviteeName = tc.invitee;
    auto u = CreateMemberFromShareToken(db_, tok, tc.device);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->Name, tc.name);
    EXPECT_EQ(u->Role, "member");
    EXPECT_TRUE(u->Email.starts_with("shared-"));
    EXPECT_TRUE(u->Email.ends_with("@" + std::string(model::kShareLinkEmailDomain)));
    // Every call makes a new member, even with the same token.
    EXPECT_NE(u->ID, lastID);
    lastID = u->ID;
  }
}

TEST_P(PairingDB, BulkInvalidation) {
  auto owner = GetOrCreatePendingMember(db_, "Ann", "").value();
  auto other = GetOrCreatePendingMember(db_, "Bob", "").value();
  const core::Time usedLongAgo = core::Time::FromUnixMicros(1'600'000'000'000'000);
  auto pairingToken = [&](std::string hash, const std::string& user, std::optional<core::Time> used, bool multi) {
    model::PairingToken t;
    t.TokenHash = std::move(hash);
    t.UserID = user;
    t.MultiUse = multi;
    // The expiry plays no part in invalidation.
    t.ExpiresAt = core::Time::Now();
    t.UsedAt = used;
    EXPECT_TRUE(model::Create(db_, t));
  };
  pairingToken("open", owner.ID, std::nullopt, false);
  pairingToken("multi", owner.ID, std::nullopt, true);
  pairingToken("used", owner.ID, usedLongAgo, false);
  pairingToken("others", other.ID, std::nullopt, false);
  // Invalidation is scoped to the owner's codes.
  ASSERT_TRUE(InvalidateUnusedTokens(db_, owner.ID));
  auto usedAt = [&](const std::string& hash) {
    return db_.QueryOne("SELECT used_at FROM pairing_tokens WHERE token_hash = ?", hash)
        ->Get<std::optional<core::Time>>(0)
        .value();
  };
  EXPECT_TRUE(usedAt("open"));
  // Multi-use codes are marked used as well.
  EXPECT_TRUE(usedAt("multi"));
  EXPECT_EQ(usedAt("used")->instant, usedLongAgo.instant);  // already used: unchanged
  // Another user's codes stay unused.
  EXPECT_FALSE(usedAt("others"));

  // The owner gets one live and one revoked device, and the other user one live device.
  for (auto [user, revoked] : {std::pair{owner.ID, false}, std::pair{owner.ID, true}, std::pair{other.ID, false}}) {
    model::DeviceToken d;
    d.UserID = user;
    d.TokenHash = NewDeviceToken()->hash;
    if (revoked) d.RevokedAt = usedLongAgo;
    ASSERT_TRUE(model::Create(db_, d));
  }
  ASSERT_TRUE(RevokeActiveDevices(db_, owner.ID));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE revoked_at IS NULL"), 1);  // the other user's
  // The owner's device that was already revoked still counts among the revoked ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE revoked_at IS NOT NULL"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, PairingDB, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace pairing
