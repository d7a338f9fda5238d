/*
 * Checks that an offer's link carries the offer itself, and that the workspace name falls back
 * when unset. Also checks the precedence of stored connect URLs over PUBLIC_APP_URL. Per engine,
 * it checks minting of owner offers, including the admin that minting creates and reuses.
 */
#include "pairing/offer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "config/settings_store.h"
#include "crypto/primitives.h"
#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "pairing/pairing.h"

namespace pairing {
namespace {

namespace json = boost::json;

TEST(Offer, LinkCarriesTheOfferItself) {
  config::Config cfg;
  cfg.WorkspaceName.Set("Casa <&>");
  cfg.PublicAppURL = "https://app.example.test";
  model::PairingToken token;
  // 1'700'000'000'123'456 µs has a sub-second part, which the offer must drop.
  token.ExpiresAt = core::Time::FromUnixMicros(1'700'000'000'123'456);
  auto m = buildPairingOffer(cfg, "https://w.example.test", "c0de", token);
  EXPECT_EQ(m.offer.Name, "Casa <&>");
  const std::string prefix = "https://w.example.test/pair#offer2=";
  ASSERT_TRUE(m.link.starts_with(prefix));
  auto decoded = crypto::Base64URLDecode(std::string_view(m.link).substr(prefix.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(json::parse(*decoded), m.offer.ToJSON());
  EXPECT_TRUE(decoded->starts_with(R"({"v":2,"name":"Casa \u003c\u0026\u003e","base_url":)")) << *decoded;
  // Whole seconds, in this machine's offset, naming the same instant.
  auto expires = core::ParseRfc3339(m.offer.ExpiresAt);
  ASSERT_TRUE(expires) << m.offer.ExpiresAt;
  // The .123456 s is cut off but the instant is kept, whatever the machine's offset.
  EXPECT_EQ(expires->UnixMicros(), 1'700'000'000'000'000);
  EXPECT_EQ(m.offer.ExpiresAt.find('.'), std::string::npos);

  // Without a base URL the link starts with PUBLIC_APP_URL; the offer keeps it empty.
  auto bare = buildPairingOffer(cfg, "", "c0de", token);
  EXPECT_TRUE(bare.link.starts_with("https://app.example.test/pair#offer2="));
  EXPECT_EQ(bare.offer.BaseURL, "");
}

TEST(Offer, WorkspaceNameFallsBackToTheHostName) {
  config::Config cfg;
  cfg.WorkspaceName.Set("Casa");
  EXPECT_EQ(workspaceName(cfg), "Casa");
  cfg.WorkspaceName.Set("");
  // With no workspace name the host name or the fixed fallback is used, so the name is never
  // empty.
  EXPECT_FALSE(workspaceName(cfg).empty());
}

class OfferDB : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    // Migrations create the settings, users and token tables that these tests use.
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }
};

TEST_P(OfferDB, ReachableAddressPrefersStoredOnes) {
  config::Config cfg;
  // No stored settings and no PUBLIC_APP_URL give an empty address.
  EXPECT_EQ(resolveConnectPublicURL(db_, cfg), "");
  cfg.PublicAppURL = "https://app.example.test";
  EXPECT_EQ(resolveConnectPublicURL(db_, cfg), "https://app.example.test");
  EXPECT_EQ(StoredConnectURL(db_), "");
  ASSERT_TRUE(config::SaveSetting(db_, "connect_public_url", "https://tunnel.example.test"));
  // A stored tunnel URL beats PUBLIC_APP_URL.
  EXPECT_EQ(resolveConnectPublicURL(db_, cfg), "https://tunnel.example.test");
  ASSERT_TRUE(config::SaveSetting(db_, "connect_custom_url", "https://home.example.test"));
  // A stored custom URL beats the tunnel URL.
  EXPECT_EQ(resolveConnectPublicURL(db_, cfg), "https://home.example.test");
  EXPECT_EQ(StoredConnectURL(db_), "https://home.example.test");
}

TEST_P(OfferDB, OwnerOffers) {
  config::Config cfg;
  auto none = OwnerHasDevice(db_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const core::Time now = core::Time::Now();

  // No admin yet: one is made, with a placeholder address.
  auto hub = MintOwnerHubOffer(db_, cfg, "https://w.example.test", now);
  ASSERT_TRUE(hub) << hub.error().Text();
  auto offer = json::parse(*hub).as_object();
  // A token is found by the hash of its code, since only that hash is stored.
  auto token = model::FindByID<model::PairingToken>(db_, HashPairingToken(offer.at("code").as_string()));
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->MultiUse);
  EXPECT_EQ(token->DeviceName, "Owner");
  // The stored expiry is exact, with no cut to whole seconds; only the offer text is cut.
  EXPECT_EQ(token->ExpiresAt.instant, now.instant + std::chrono::hours(24 * 30));
  auto owner = model::FindByID<model::User>(db_, *token->UserID);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->Role, "admin");
  EXPECT_EQ(owner->Email, "owner@localhost");

  auto link = MintOwnerPairLink(db_, cfg, "https://w.example.test", now);
  ASSERT_TRUE(link);
  auto single = model::FindByID<model::PairingToken>(db_, HashPairingToken(link->offer.Code));
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->MultiUse);
  // The second owner offer reuses the admin created by the first.
  EXPECT_EQ(single->UserID, owner->ID);  // the same owner, not a second one
  EXPECT_EQ(single->ExpiresAt.instant, now.instant + std::chrono::hours(24));

  model::DeviceToken d;
  d.UserID = owner->ID;
  d.TokenHash = NewDeviceToken()->hash;
  ASSERT_TRUE(model::Create(db_, d));
  EXPECT_TRUE(*OwnerHasDevice(db_));
  ASSERT_TRUE(RevokeActiveDevices(db_, owner->ID));
  // After revocation no unrevoked admin device remains.
  EXPECT_FALSE(*OwnerHasDevice(db_));
}

TEST_P(OfferDB, OwnerIsTheConfiguredAdmin) {
  config::Config cfg;
  cfg.AdminEmail = "me@example.test";
  auto made = ensureOwnerUser(db_, cfg);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Email, "me@example.test");
  // The second call finds the admin it made instead of making another.
  EXPECT_EQ(ensureOwnerUser(db_, cfg)->ID, made->ID);
}

INSTANTIATE_TEST_SUITE_P(Engines, OfferDB, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace pairing
