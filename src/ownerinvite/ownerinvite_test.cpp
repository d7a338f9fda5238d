// Publishing the owner's offer to a scripted hub.
#include "ownerinvite/ownerinvite.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/hub_test.h"

namespace ownerinvite {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kOfferPath = "/api/backends/pairing-offer";

class OwnerOffer : public testsupport::HubTest {
 protected:
  // Counts pairing_tokens rows, which is where each minted owner code is stored.
  std::int64_t ownerCodes() { return db_.QueryOne("SELECT COUNT(*) FROM pairing_tokens")->Get<std::int64_t>(0).value(); }
};

TEST_P(OwnerOffer, SendsTheOfferWithTheBackendToken) {
  // Bind stores the backend token and bind URL that Publish reads as settings.
  Bind();
  cfg_.HubURL = "";  // the hub the binding was made with is used then
  cfg_.WorkspaceName.Set("Family");
  hub_.Answer({.method = "POST", .path = std::string(kOfferPath), .body = "{}"});
  Publish(db_, cfg_, "https://fam.hub.test");

  auto sent = hub_.Received(std::string(kOfferPath));
  ASSERT_EQ(sent.size(), 1u);
  const auto& headers = sent[0].at("headers").as_object();
  EXPECT_EQ(headers.at("authorization").as_string(), "Bearer " + std::string(kBackendToken));
  EXPECT_EQ(headers.at("content-type").as_string(), "application/json");
  auto body = json::parse(sent[0].at("body").as_string()).as_object();
  ASSERT_EQ(body.size(), 1u);
  const auto& offer = body.at("offer").as_object();
  EXPECT_EQ(offer.at("v"), 2);
  EXPECT_EQ(offer.at("name"), "Family");
  EXPECT_EQ(offer.at("base_url"), "https://fam.hub.test");
  EXPECT_EQ(offer.at("code").as_string().size(), 43u);
  EXPECT_TRUE(offer.contains("expires_at"));
  EXPECT_EQ(ownerCodes(), 1);

  // The success line carries the public URL as a field.
  auto published = Logged("ownerinvite: owner offer published");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["public_url"], "https://fam.hub.test");
  // Neither the backend token nor the minted code may appear in any log line.
  ExpectNoneLogged({kBackendToken, offer.at("code").as_string()});
}

// The first call runs before Bind, so there is no token yet. The second has a binding but an empty
// URL. Both return before minting, which is why no code exists and nothing is logged.
TEST_P(OwnerOffer, NothingWithoutABindingOrAURL) {
  hub_.Answer({.method = "POST", .path = std::string(kOfferPath), .body = "{}"});
  Publish(db_, cfg_, "https://fam.hub.test");
  Bind();
  Publish(db_, cfg_, "");
  EXPECT_TRUE(hub_.Received().empty());
  EXPECT_EQ(ownerCodes(), 0) << "no code is minted for nobody";
  EXPECT_TRUE(logs_.Lines().empty());
}

// The minted code stays valid although the hub never got it.
TEST_P(OwnerOffer, ARefusalIsAWarningAndTheCodeStays) {
  Bind();
  // A 401 from the hub fails the post after the code has already been minted, so one code exists
  // and one warning names the status.
  hub_.Answer({.method = "POST", .path = std::string(kOfferPath), .status = 401, .body = "{}"});
  Publish(db_, cfg_, "https://fam.hub.test");
  auto failed = Logged("ownerinvite: failed to publish owner offer to the hub");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["error"], "unexpected status 401");
  EXPECT_EQ(ownerCodes(), 1);

  // The hub answers only after 5000 ms while the timeout is 200 ms. The post fails, and since no
  // stop was requested a second warning is logged.
  hub_.Answer({.method = "POST", .path = std::string(kOfferPath), .body = "{}", .delayMs = 5000});
  Publish(db_, cfg_, "https://fam.hub.test", {.timeout = 200ms});
  EXPECT_EQ(Logged("ownerinvite: failed to publish owner offer to the hub").size(), 2u) << "a hub beyond the deadline";
}

// Runs every case once against each database engine.
INSTANTIATE_TEST_SUITE_P(Engines, OwnerOffer, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace ownerinvite
