// The pair endpoint through the real server on both engines: validation,
// single and multi use, replays, share codes, redemption under
// concurrency, and the rate limit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pairing/pairing.h"
#include "support/api_test.h"
#include "support/pairing.h"
#include "tokens/tokens.h"

namespace areas::pair {
namespace {

namespace json = boost::json;
using testsupport::Caller;
using testsupport::CodeOptions;
using testsupport::ErrorOf;
using testsupport::Key;
using testsupport::MintCode;
using testsupport::Str;

// The only message any refused code gets, whatever the reason.
constexpr const char* kInvalid = "invalid or expired code";

class PairApi : public testsupport::ApiTest {
 protected:
  // The tests' client stands for a reverse proxy the owner named.
  PairApi() { trustedProxies_ = {"127.0.0.1"}; }
  // Posts to /api/pair without authentication, as an unpaired device would.
  testsupport::ApiReply pair(const std::string& code, const std::string& key = "", const std::string& name = "") {
    return testsupport::Pair(Port(), code, key, name);
  }
  // Runs a single-row count. A failed query records a test failure and yields -1, so no count
  // check can pass by accident.
  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
  // Codes are stored by hash, so the row is found through HashPairingToken. The result is true
  // only when that row exists and used_at is set.
  bool used(const std::string& code) {
    auto row = db_.QueryOne("SELECT used_at FROM pairing_tokens WHERE token_hash = ?", pairing::HashPairingToken(code));
    return row && row->Get<std::optional<core::Time>>(0).value_or(std::nullopt).has_value();
  }
};

// Body, field type, code and key checks all answer 400 before any code is consumed.
TEST_P(PairApi, RefusesBadRequestsBeforeLookingAtTheCode) {
  auto owner = MakeUser("admin");
  // A live code exists, so the final check shows that none of the refusals touched it.
  std::string code = MintCode(db_, {.user = owner.id});
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "invalid request body"},
      {R"({"code": 5})", "invalid request body"},
      {R"({"code": "  "})", "code is required"},
      {R"({})", "code is required"},
      {R"({"code": "x", "idempotency_key": ")" + std::string(63, 'a') + "\"}", "invalid idempotency_key"},
      {R"({"code": "x", "idempotency_key": ")" + std::string(65, 'a') + "\"}", "invalid idempotency_key"},
      {R"({"code": "x", "idempotency_key": ")" + std::string(63, 'a') + "g\"}", "invalid idempotency_key"},
      {R"({"code": "unknown"})", kInvalid},
  };
  // The raw body is sent so that malformed JSON reaches the handler.
  for (const auto& c : cases) {
    auto r = testsupport::Request(Port(), "POST", "/api/pair", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << c.body << " -> " << r.body;
  }
  // A valid key must be exactly 64 hex digits: the cases above use 63, 65, and 64 with one non-hex
  // character.
  EXPECT_FALSE(used(code));
  // Only POST is outside authentication.
  EXPECT_EQ(CallAnonymous("GET", "/api/pair").status, 401);
}

// A device code pairs a device for the code's own user and returns a token that authenticates as
// that user.
TEST_P(PairApi, PairsADeviceThatThenAuthenticates) {
  auto owner = MakeUser("admin", "Olga");
  cfg_->WorkspaceName.Set("Casa");
  std::string code = MintCode(db_, {.user = owner.id});
  // The surrounding spaces and tab are trimmed from both the code and the device name.
  auto r = pair("  " + code + "\t", "", "  Olga's phone ");
  ASSERT_EQ(r.status, 201) << r.body;
  const auto& a = r.json.as_object();
  std::string token = Str(a.at("device_token"));
  // The token is 68 characters long with a fixed prefix.
  EXPECT_EQ(token.size(), 68u);
  EXPECT_TRUE(token.starts_with("wkd_"));
  EXPECT_EQ(a.at("user"), (json::object{{"id", owner.id}, {"name", "Olga"}, {"role", "admin"}}));
  EXPECT_EQ(a.at("backend"), (json::object{{"name", "Casa"}}));
  auto device = model::FindByID<model::DeviceToken>(db_, Str(a.at("device_id")));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Name, "Olga's phone");
  EXPECT_EQ(device->Kind, "user");
  EXPECT_EQ(device->TokenHash, tokens::HashToken(token));
  // The new token authenticates as the code's owner.
  EXPECT_EQ(Call({owner.id, token}, "GET", "/api/auth/me").status, 200);

  // Without a name the device is "Device".
  auto unnamed = pair(MintCode(db_, {.user = owner.id}));
  ASSERT_EQ(unnamed.status, 201);
  EXPECT_EQ(model::FindByID<model::DeviceToken>(db_, Str(unnamed.json.at("device_id")))->Name, "Device");
}

// A used single-use code answers again only for the exact key that redeemed it, returning the same
// token and device.
TEST_P(PairApi, SingleUseCodesReplayOnlyForTheirKey) {
  auto owner = MakeUser("member");
  std::string code = MintCode(db_, {.user = owner.id});
  auto first = pair(code, Key('A'));  // upper-case hex is a valid key
  ASSERT_EQ(first.status, 201) << first.body;
  auto again = pair(code, Key('A'));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json.at("device_token"), first.json.at("device_token"));
  EXPECT_EQ(again.json.at("device_id"), first.json.at("device_id"));
  EXPECT_EQ(ErrorOf(pair(code, Key('a'))), kInvalid);  // keys compare exactly
  EXPECT_EQ(ErrorOf(pair(code, Key('b'))), kInvalid);
  EXPECT_EQ(ErrorOf(pair(code)), kInvalid);
  // The replay created no second device.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", owner.id), 1);

  // Without a key nothing ties a retry to the first redemption, so the second try is refused.
  std::string keyless = MintCode(db_, {.user = owner.id});
  EXPECT_EQ(pair(keyless).status, 201);
  EXPECT_EQ(ErrorOf(pair(keyless)), kInvalid);
}

// A multi-use code pairs one device per key and hands that device back when the same key returns.
TEST_P(PairApi, MultiUseCodesPairOneDevicePerKey) {
  auto owner = MakeUser("admin");
  std::string code = MintCode(db_, {.user = owner.id, .multiUse = true});
  auto a = pair(code, Key('a'));
  auto b = pair(code, Key('b'));
  auto aAgain = pair(code, Key('a'));
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(b.status, 201);
  ASSERT_EQ(aAgain.status, 200) << aAgain.body;
  EXPECT_EQ(aAgain.json.at("device_token"), a.json.at("device_token"));
  EXPECT_EQ(aAgain.json.at("device_id"), a.json.at("device_id"));
  EXPECT_NE(b.json.at("device_token"), a.json.at("device_token"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", owner.id), 2);
  // Multi-use codes are never marked used.
  EXPECT_FALSE(used(code));

  // Keyless redemptions of a multi-use code each make a new device, bringing the total from 2 to
  // 4.
  EXPECT_EQ(pair(code).status, 201);
  EXPECT_EQ(pair(code).status, 201);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", owner.id), 4);
}

// A revoked device is never returned by a replay, whether the code is single-use or multi-use.
TEST_P(PairApi, ARevokedDeviceIsNeverHandedBack) {
  auto owner = MakeUser("admin");
  std::string single = MintCode(db_, {.user = owner.id});
  std::string multi = MintCode(db_, {.user = owner.id, .multiUse = true});
  auto s = pair(single, Key('c'));
  auto m = pair(multi, Key('d'));
  ASSERT_EQ(s.status, 201);
  ASSERT_EQ(m.status, 201);
  // Revokes both devices directly in the database.
  ASSERT_TRUE(db_.Exec("UPDATE device_tokens SET revoked_at = ? WHERE user_id = ?", core::Time::Now(), owner.id));
  EXPECT_EQ(ErrorOf(pair(single, Key('c'))), kInvalid);
  EXPECT_EQ(ErrorOf(pair(multi, Key('d'))), kInvalid);
  // Another key on the multi-use code still pairs a new device.
  EXPECT_EQ(pair(multi, Key('e')).status, 201);
}

// An expired code and a code whose user has been deactivated are both refused with the same
// message.
TEST_P(PairApi, ExpiredCodesAndInactiveUsersFail) {
  auto owner = MakeUser("member");
  // A lifetime of minus one second makes the code expired as soon as it is minted.
  EXPECT_EQ(ErrorOf(pair(MintCode(db_, {.user = owner.id, .lifetime = std::chrono::seconds(-1)}))), kInvalid);
  std::string code = MintCode(db_, {.user = owner.id});
  // The user is deactivated after the code is minted, so only the redemption sees it.
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, owner.id));
  EXPECT_EQ(ErrorOf(pair(code, Key('1'))), kInvalid);
  EXPECT_FALSE(used(code));  // the failed redemption left nothing behind
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", owner.id), 0);
}

// A trip share code creates a new user who joins the trip. Only "editor" exactly gives the editor
// role; any other value, including "Editor" and "owner", gives viewer. The name is taken from the
// trimmed invitee, then the trimmed device name, then "Invitee".
TEST_P(PairApi, ShareCodesMakeANewMemberOfTheTrip) {
  auto owner = MakeUser("sharer");
  std::string group = MakeGroup(owner);
  model::Trip trip{.UserID = owner.id, .Title = "Rome", .GroupID = group};
  ASSERT_TRUE(model::Create(db_, trip));
  struct Case {
    std::string role, invitee, device, wantRole, wantName;
  } cases[] = {
      {"editor", " Zoe ", "Pixel", "editor", "Zoe"},
      {"viewer", "", " Pixel 8 ", "viewer", "Pixel 8"},
      {"Editor", "", "", "viewer", "Invitee"},
      {"owner", "Max", "", "viewer", "Max"},
  };
  // Each case mints its own code, because a share code pairs once.
  for (const auto& c : cases) {
    std::string code = MintCode(db_, {.trip = trip.ID, .tripRole = c.role, .invitee = c.invitee});
    auto r = pair(code, "", c.device);
    ASSERT_EQ(r.status, 201) << r.body;
    std::string userID = Str(r.json.at("user").at("id"));
    EXPECT_NE(userID, owner.id);
    EXPECT_EQ(Str(r.json.at("user").at("name")), c.wantName);
    // Whatever the trip role, the new user's workspace role is member.
    EXPECT_EQ(Str(r.json.at("user").at("role")), "member");
    auto member = db_.QueryOne("SELECT role FROM trip_members WHERE trip_id = ? AND user_id = ?", trip.ID, userID);
    ASSERT_TRUE(member) << c.role;
    EXPECT_EQ(member->Get<std::string>(0).value_or(""), c.wantRole);
    EXPECT_EQ(Str(r.json.at("trip_id")), trip.ID);  // where the invitee lands
    EXPECT_EQ(ErrorOf(pair(code)), kInvalid);  // single use
  }
  // A replay names the trip too; a device code names none.
  std::string code = MintCode(db_, {.trip = trip.ID, .tripRole = "viewer"});
  ASSERT_EQ(pair(code, Key('c')).status, 201);
  auto replay = pair(code, Key('c'));
  ASSERT_EQ(replay.status, 200) << replay.body;
  EXPECT_EQ(Str(replay.json.at("trip_id")), trip.ID);
  EXPECT_FALSE(pair(MintCode(db_, {.user = owner.id})).json.as_object().contains("trip_id"));
}

// When storing the device fails, nothing of the redemption is kept and the code stays usable.
TEST_P(PairApi, AFailedDeviceInsertDoesNotBurnTheCode) {
  auto owner = MakeUser("sharer");
  std::string group = MakeGroup(owner);
  model::Trip trip{.UserID = owner.id, .Title = "Rome", .GroupID = group};
  ASSERT_TRUE(model::Create(db_, trip));
  std::string code = MintCode(db_, {.trip = trip.ID, .tripRole = "editor", .invitee = "Zoe"});
  // Another device already holds the token this key derives, so the insert fails.
  auto secret = pairing::GetOrCreateIdempotencySecret(db_);
  ASSERT_TRUE(secret);
  model::DeviceToken squatter;
  squatter.UserID = owner.id;
  // Uses the same secret, key and hashed code the handler uses for its derivation.
  squatter.TokenHash = tokens::HashToken(pairing::DeriveDeviceToken(*secret, Key('f'), pairing::HashPairingToken(code)));
  ASSERT_TRUE(model::Create(db_, squatter));

  // The error is a 500; the claim, the new user and the membership must all be gone afterwards.
  auto r = pair(code, Key('f'));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorOf(r), "failed to create device token");
  EXPECT_FALSE(used(code));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", trip.ID), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE name = ?", "Zoe"), 0);
  // The code still works with another key.
  EXPECT_EQ(pair(code, Key('0')).status, 201);
}

// Eight concurrent redemptions of one single-use code, first a device code and then a share code,
// must give exactly one 201.
TEST_P(PairApi, ConcurrentRedemptionsOfOneCodeHaveOneWinner) {
  auto owner = MakeUser("sharer");
  std::string group = MakeGroup(owner);
  model::Trip trip{.UserID = owner.id, .Title = "Rome", .GroupID = group};
  ASSERT_TRUE(model::Create(db_, trip));
  for (bool share : {false, true}) {
    std::string code = share ? MintCode(db_, {.trip = trip.ID, .tripRole = "viewer", .invitee = "Race"})
                             : MintCode(db_, {.user = owner.id});
    constexpr int kRacers = 8;
    std::atomic<int> created{0}, refused{0}, other{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        // Each racer is a visitor of its own, so the rate limit stays out of the race.
        std::string visitor = "203.0.113." + std::to_string(share * kRacers + i + 1);
        // Odd racers send a key and even ones send none, so keyed and keyless redemptions race
        // each other.
        auto r = testsupport::Pair(Port(), code, i % 2 ? Key("0123456789"[i]) : "", "", {{"X-Forwarded-For", visitor}});
        (r.status == 201 ? created : r.status == 400 && ErrorOf(r) == kInvalid ? refused : other)++;
      });
    }
    for (auto& t : racers) t.join();
    // Every loser must get the plain refusal, not an error from the lost race.
    EXPECT_EQ(created, 1) << "share " << share;
    EXPECT_EQ(refused, kRacers - 1);
    EXPECT_EQ(other, 0);
  }
  // Only one device, one "Race" user and one membership remain across both rounds.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", owner.id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE name = ?", "Race"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", trip.ID), 1);
}

// Failed attempts are limited per visitor, and a visitor is identified by the rightmost
// X-Forwarded-For address, which the named proxy appended.
TEST_P(PairApi, RateLimitIsPerVisitorBehindANamedProxy) {
  // Always sends an unknown code, so every attempt that is allowed through fails with 400.
  auto forwarded = [&](const std::string& xff) {
    std::vector<std::pair<std::string, std::string>> h;
    if (!xff.empty()) h.emplace_back("X-Forwarded-For", xff);
    return testsupport::Pair(Port(), "nope", "", "", h).status;
  };
  // Ten failures from one visitor pass through as 400, and the eleventh is refused with 429.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(forwarded("203.0.113.5"), 400) << i;
  EXPECT_EQ(forwarded("203.0.113.5"), 429);
  // Only the address the proxy appended counts; what the visitor sent before it does not.
  EXPECT_EQ(forwarded("198.51.100.7, 203.0.113.5"), 429);
  // Here the rightmost address is a new visitor, so the request passes.
  EXPECT_EQ(forwarded("203.0.113.5, 198.51.100.7"), 400);
  EXPECT_EQ(forwarded("203.0.113.6"), 400);
  // The direct peer itself has a budget of its own; junk counts as no header.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(forwarded(i % 2 ? "" : "not-an-address"), 400) << i;
  EXPECT_EQ(forwarded(""), 429);
  // Other visitors behind the proxy keep their own budgets.
  EXPECT_EQ(forwarded("203.0.113.7"), 400);
}

// Every test runs once per database engine.
INSTANTIATE_TEST_SUITE_P(Engines, PairApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::pair
