// Offers, invites, share links, stored hub invites, AI connections and the
// device list through the real server on both engines.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "config/settings_store.h"
#include "crypto/primitives.h"
#include "pairing/pairing.h"
#include "support/api_test.h"
#include "support/pairing.h"

namespace areas::devices {
namespace {

namespace json = boost::json;
using testsupport::ApiReply;
using testsupport::Caller;
using testsupport::ErrorOf;
using testsupport::Key;
using testsupport::MintCode;
using testsupport::Str;

// The 409 text every minting endpoint gives while no public address is known.
constexpr const char* kNoAddress =
    "this backend has no reachable address yet; wait for the connect tunnel or set a custom URL first";

// Runs the real server once per database engine (see the instantiation at the end).
class DevicesApi : public testsupport::ApiTest {
 protected:
  // Stores the tunnel address setting, which makes minting possible.
  void reachableAt(const std::string& url) { ASSERT_TRUE(config::SaveSetting(db_, "connect_public_url", url)); }

  // Returns -1 when the query or read fails, so it never matches an expected count.
  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto row = db_.QueryOne(sql, arg);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }
  // Counts every pairing token row, used or not.
  std::int64_t codes() {
    auto row = db_.QueryOne("SELECT COUNT(*) FROM pairing_tokens");
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  // A trip in a group of `owner`, so the owner edits it.
  std::string makeTrip(const Caller& owner) {
    // Create fills trip.ID; the group owned by owner is what lets owner edit the trip.
    model::Trip trip{.UserID = owner.id, .Title = "Rome", .GroupID = MakeGroup(owner)};
    EXPECT_TRUE(model::Create(db_, trip));
    return trip.ID;
  }

  // The code of a minting answer, after checking the offer against its link.
  std::string codeOf(const ApiReply& r, const std::string& baseURL) {
    EXPECT_EQ(r.status, 200) << r.body;
    // Returns "" after a failed status, so callers carry on without a code.
    if (r.status != 200) return "";
    const auto& offer = r.json.at("offer2").as_object();
    EXPECT_EQ(offer.at("v"), 2);
    EXPECT_EQ(Str(offer.at("base_url")), baseURL);
    // The link must be baseURL + "/pair#offer2=" followed by the base64url of the offer JSON,
    // which decodes back to offer2.
    std::string link = Str(r.json.at("url2"));
    std::string prefix = baseURL + "/pair#offer2=";
    EXPECT_TRUE(link.starts_with(prefix)) << link;
    auto decoded = crypto::Base64URLDecode(std::string_view(link).substr(prefix.size()));
    EXPECT_TRUE(decoded);
    if (decoded) {
      EXPECT_EQ(json::parse(*decoded), r.json.at("offer2"));
    }
    std::string code = Str(offer.at("code"));
    EXPECT_EQ(code.size(), 43u);
    // Only the SHA-256 hex of the code is stored; exactly one row must match it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pairing_tokens WHERE token_hash = ?", crypto::Sha256Hex(code)), 1);
    return code;
  }

  // Seconds from now until the offer's expiry.
  static std::int64_t secondsLeft(const ApiReply& r) {
    auto t = core::ParseRfc3339(Str(r.json.at("offer2").at("expires_at")));
    EXPECT_TRUE(t);
    // Tests compare this with a slack of 5 seconds for the time the call takes.
    return std::chrono::duration_cast<std::chrono::seconds>(t->instant - core::Time::Now().instant).count();
  }

  Caller mcpDeviceOf(const Caller& user) {
    // The padded name checks that trimming happens.
    auto r = Call(user, "POST", "/api/mcp-devices", {{"name", "  Claude "}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json.at("name"), "Claude");
    EXPECT_EQ(r.json.at("kind"), "mcp");
    // Same user id, but calls are made with the AI device's token.
    return {user.id, Str(r.json.at("device_token"))};
  }

  Caller pairedDevice(const Caller& user) {
    // Pairs through a code minted for the user and returns the caller of the new device.
    auto r = testsupport::Pair(Port(), MintCode(db_, {.user = user.id}));
    EXPECT_EQ(r.status, 201) << r.body;
    return testsupport::AsDevice(r);
  }
};

// Covers all five mints, including the trip share. Without an address each answers 409 and mints
// nothing. PUBLIC_APP_URL is used next, then the tunnel address over it, then the custom one over
// both.
TEST_P(DevicesApi, EveryMintingEndpointNeedsAReachableAddress) {
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  std::string trip = makeTrip(admin);
  const std::string mints[] = {
      "/api/pairing/offer",
      "/api/pairing/member-invite",
      "/api/users/" + member.id + "/invite",
      "/api/users/" + member.id + "/reset-invite",
      "/api/trips/" + trip + "/share",
  };
  for (const auto& path : mints) {
    // The admin owns the trip and manages the member, so only the missing address can refuse.
    auto r = Call(admin, "POST", path, json::object{});
    EXPECT_EQ(r.status, 409) << path;
    EXPECT_EQ(ErrorOf(r), kNoAddress) << path;
  }
  // No refused call left a token behind.
  EXPECT_EQ(codes(), 0);

  // PUBLIC_APP_URL is enough for a headless server; stored addresses win over it,
  // the custom one over the tunnel's.
  cfg_->PublicAppURL = "https://app.example.test";
  codeOf(Call(admin, "POST", "/api/pairing/offer", json::object{}), "https://app.example.test");
  reachableAt("https://tunnel.example.test");
  codeOf(Call(admin, "POST", "/api/pairing/offer", json::object{}), "https://tunnel.example.test");
  ASSERT_TRUE(config::SaveSetting(db_, "connect_custom_url", "https://custom.example.test"));
  for (const auto& path : mints) {
    codeOf(Call(admin, "POST", path, json::object{}), "https://custom.example.test");
  }
}

TEST_P(DevicesApi, PairingOffersForSelfAndByAdminsForOthers) {
  reachableAt("https://w.example.test");
  cfg_->WorkspaceName.Set("Family");
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  auto other = MakeUser("member");

  // A non-admin may name their own id as user_id.
  auto own = Call(member, "POST", "/api/pairing/offer", {{"name", "Tablet"}, {"user_id", member.id}});
  std::string code = codeOf(own, "https://w.example.test");
  // The offer carries the workspace name; the device name goes to the stored token.
  EXPECT_EQ(own.json.at("offer2").at("name"), "Family");
  EXPECT_NEAR(secondsLeft(own), 7 * 24 * 3600, 5);
  auto stored = model::FindByID<model::PairingToken>(db_, crypto::Sha256Hex(code));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->UserID, member.id);
  EXPECT_EQ(stored->DeviceName, "Tablet");
  // Offers for a person are single-use.
  EXPECT_FALSE(stored->MultiUse);
  auto paired = testsupport::Pair(Port(), code);
  EXPECT_EQ(Str(paired.json.at("user").at("id")), member.id);

  EXPECT_EQ(ErrorOf(Call(member, "POST", "/api/pairing/offer", {{"user_id", other.id}})),
            "only admin can create pairing offers for other members");
  auto forOther = Call(admin, "POST", "/api/pairing/offer", {{"user_id", other.id}});
  EXPECT_EQ(model::FindByID<model::PairingToken>(db_, crypto::Sha256Hex(codeOf(forOther, "https://w.example.test")))->UserID,
            other.id);
  ASSERT_TRUE(db_.Exec("UPDATE users SET is_active = ? WHERE id = ?", false, other.id));
  // An inactive user and a malformed id both get the same 404.
  for (const std::string& id : {other.id, std::string("not-a-uuid")}) {
    auto r = Call(admin, "POST", "/api/pairing/offer", {{"user_id", id}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(ErrorOf(r), "target user not found or inactive");
  }
  // An unparsable body counts as empty: an offer for the caller.
  auto raw = testsupport::Request(Port(), "POST", "/api/pairing/offer",
                                  {{"Authorization", "Bearer " + member.token}, {"Content-Type", "application/json"}}, "{");
  EXPECT_EQ(raw.status, 200) << raw.body;
}

// A link must not outlive what it shares: deleting the trip or its group
// ends it, and a link whose trip is gone by any way makes no account.
TEST_P(DevicesApi, ShareLinksEndWithTheirTrip) {
  reachableAt("https://w.example.test");
  auto owner = MakeUser("member");
  // Counts accounts, to show that no invitee account was created.
  auto users = [&] { return count("SELECT COUNT(*) FROM users WHERE role <> ?", ""); };
  auto share = [&](const std::string& trip) {
    return codeOf(Call(owner, "POST", "/api/trips/" + trip + "/share", {{"role", "editor"}}), "https://w.example.test");
  };
  // Three trips end three ways: deleted through the API, their group deleted, or marked deleted in
  // the database.
  std::string deleted = makeTrip(owner), inGroup = makeTrip(owner), vanished = makeTrip(owner);
  std::string codes[] = {share(deleted), share(inGroup), share(vanished)};
  ASSERT_EQ(Call(owner, "DELETE", "/api/trips/" + deleted).status, 204);
  auto groupRow = db_.QueryOne("SELECT group_id FROM trips WHERE id = ?", inGroup);
  ASSERT_TRUE(groupRow);
  std::string group = groupRow->Get<std::string>(0).value_or("");
  ASSERT_EQ(Call(owner, "DELETE", "/api/groups/" + group).status, 204);
  ASSERT_TRUE(db_.Exec("UPDATE trips SET deleted_at = ? WHERE id = ?", core::Time::Now(), vanished));
  // API deletion leaves no unused token for the trip.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pairing_tokens WHERE used_at IS NULL AND trip_id = ?", deleted), 0);

  std::int64_t before = users();
  // Each of the three codes is refused with the same message.
  for (const auto& code : codes) {
    auto r = testsupport::Pair(Port(), code);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(ErrorOf(r), "invalid or expired code");
  }
  EXPECT_EQ(users(), before);
  // No device was created for anyone but the owner.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id <> ?", owner.id), 0);
}

TEST_P(DevicesApi, AIConnectionsMintNoOffersAndNoSeats) {
  reachableAt("https://w.example.test");
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  auto ai = mcpDeviceOf(admin);
  // The exact body, including the MCP_FORBIDDEN code.
  const std::string forbidden = R"({"error":"AI connections cannot access this resource","code":"MCP_FORBIDDEN"})";
  std::string trip = makeTrip(admin);
  // Covers the caller's own invite, another member's reset, a member invite and a trip share.
  for (const std::string& path : {std::string("/api/pairing/offer"), "/api/users/" + admin.id + "/invite",
                                  "/api/users/" + member.id + "/reset-invite", std::string("/api/pairing/member-invite"),
                                  "/api/trips/" + trip + "/share"}) {
    auto r = Call(ai, "POST", path, json::object{});
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, forbidden) << path;
  }
  EXPECT_EQ(codes(), 0);
  // The AI device is still the admin's only active device token.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE revoked_at IS NULL AND user_id = ?", admin.id), 1);
  auto seat = Call(ai, "POST", "/api/mcp-devices", json::object{});
  EXPECT_EQ(seat.status, 403);
  EXPECT_EQ(ErrorOf(seat), "an AI identity cannot issue another AI seat");
  // Its human sibling, a paired browser, may do both.
  auto browser = pairedDevice(admin);
  EXPECT_EQ(Call(browser, "POST", "/api/pairing/offer").status, 200);
  auto unnamed = Call(browser, "POST", "/api/mcp-devices");
  EXPECT_EQ(unnamed.status, 201);
  // An empty body gives the default name.
  EXPECT_EQ(unnamed.json.at("name"), "AI");
}

TEST_P(DevicesApi, MemberInvitesFindOnlyPendingMembersByHash) {
  reachableAt("https://w.example.test");
  auto admin = MakeUser("admin", "Root");
  auto sharer = MakeUser("sharer");
  // The admin holds a hash directly, as a joined account.
  ASSERT_TRUE(db_.Exec("UPDATE users SET identity_hash = ? WHERE id = ?", "admin-hash", admin.id));
  // A plain member may not create member invites.
  EXPECT_EQ(ErrorOf(Call(MakeUser("member"), "POST", "/api/pairing/member-invite", json::object{})),
            "only admin or sharer can create member invites");

  auto invite = [&](const std::string& name, const std::string& hash) {
    auto r = Call(sharer, "POST", "/api/pairing/member-invite", {{"name", name}, {"identity_hash", hash}});
    codeOf(r, "https://w.example.test");
    return Str(r.json.at("user_id"));
  };
  // A hash someone else holds never reaches that account.
  std::string fresh = invite("Mallory", " admin-hash ");
  EXPECT_NE(fresh, admin.id);
  EXPECT_EQ(model::FindByID<model::User>(db_, admin.id)->Name, "Root");
  EXPECT_EQ(model::FindByID<model::User>(db_, fresh)->Role, "member");

  std::string ann = invite("Ann", "ann-hash");
  // A pending member with the same hash is found again and renamed.
  EXPECT_EQ(invite("Annie", "ann-hash"), ann);  // still pending: found and renamed
  EXPECT_EQ(model::FindByID<model::User>(db_, ann)->Name, "Annie");
  auto paired = testsupport::Pair(Port(), MintCode(db_, {.user = ann}));
  ASSERT_EQ(paired.status, 201);
  // Once paired, the member is no longer pending, so the same hash makes a new account.
  std::string after = invite("Eve", "ann-hash");  // joined: no longer pending
  EXPECT_NE(after, ann);
  EXPECT_EQ(model::FindByID<model::User>(db_, ann)->Name, "Annie");
}

TEST_P(DevicesApi, ResetRevokesDevicesAndOldCodes) {
  reachableAt("https://w.example.test");
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  auto phone = pairedDevice(member);
  auto laptop = pairedDevice(member);
  // An unused code minted directly, before the regenerate call.
  std::string oldCode = MintCode(db_, {.user = member.id});
  std::string regenerated = codeOf(Call(admin, "POST", "/api/users/" + member.id + "/invite"), "https://w.example.test");
  // Regenerate invalidated that unused code.
  EXPECT_EQ(ErrorOf(testsupport::Pair(Port(), oldCode)), "invalid or expired code");  // regenerate used it up
  // Regenerate leaves existing devices working.
  EXPECT_EQ(Call(phone, "GET", "/api/auth/me").status, 200);                          // devices untouched

  auto reset = Call(admin, "POST", "/api/users/" + member.id + "/reset-invite");
  EXPECT_EQ(Str(reset.json.at("user_id")), member.id);
  std::string fresh = codeOf(reset, "https://w.example.test");
  // Reset revoked both paired devices.
  EXPECT_EQ(Call(phone, "GET", "/api/auth/me").status, 401);
  EXPECT_EQ(Call(laptop, "GET", "/api/auth/me").status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_tokens WHERE user_id = ? AND revoked_at IS NULL", member.id), 0);
  // The code from regenerate is now invalid as well.
  EXPECT_EQ(ErrorOf(testsupport::Pair(Port(), regenerated)), "invalid or expired code");
  EXPECT_EQ(testsupport::Pair(Port(), fresh).status, 201);
}

TEST_P(DevicesApi, InviteRoutesRespectWhoManagesWhom) {
  reachableAt("https://w.example.test");
  auto admin = MakeUser("admin");
  auto sharer = MakeUser("sharer");
  auto member = MakeUser("member");
  // Each case is tried on both routes. A member may not manage anyone, and a sharer may manage
  // neither an admin nor another sharer. An unknown UUID and a malformed id both give 404.
  struct Case {
    Caller who;
    std::string target;
    int status;
    std::string error;
  } cases[] = {
      {member, member.id, 403, "admin or sharer only"},
      {sharer, admin.id, 403, "sharer can only manage members"},
      {sharer, MakeUser("sharer").id, 403, "sharer can only manage members"},
      {sharer, "00000000-0000-4000-8000-000000000000", 404, "user not found"},
      {admin, "nope", 404, "user not found"},
  };
  for (const auto& c : cases) {
    for (const char* route : {"/invite", "/reset-invite"}) {
      auto r = Call(c.who, "POST", "/api/users/" + c.target + route);
      EXPECT_EQ(r.status, c.status) << c.target << route;
      EXPECT_EQ(ErrorOf(r), c.error) << c.target << route;
    }
  }
  // No refused case minted a code.
  EXPECT_EQ(codes(), 0);
  EXPECT_EQ(Call(sharer, "POST", "/api/users/" + member.id + "/invite").status, 200);
  // An admin may reissue their own invite.
  EXPECT_EQ(Call(admin, "POST", "/api/users/" + admin.id + "/invite").status, 200);
}

TEST_P(DevicesApi, ShareLinksMakeEditorsAndViewers) {
  reachableAt("https://w.example.test");
  auto owner = MakeUser("member");
  auto viewer = MakeUser("member");
  std::string trip = makeTrip(owner);
  model::TripMember seat{.TripID = trip, .UserID = viewer.id, .Role = "viewer"};
  ASSERT_TRUE(model::Create(db_, seat));

  // A viewer may not share. An admin outside the trip sees it as missing, as does a malformed id.
  EXPECT_EQ(ErrorOf(Call(viewer, "POST", "/api/trips/" + trip + "/share")), "viewers cannot edit this trip");
  EXPECT_EQ(ErrorOf(Call(MakeUser("admin"), "POST", "/api/trips/" + trip + "/share")), "trip not found");
  EXPECT_EQ(ErrorOf(Call(owner, "POST", "/api/trips/not-a-trip/share")), "trip not found");
  // Only editor or viewer may be granted.
  EXPECT_EQ(ErrorOf(Call(owner, "POST", "/api/trips/" + trip + "/share", {{"role", "owner"}})),
            "role must be editor or viewer");

  // From the cases: ttl_minutes sets the lifetime. Zero, negative or null-body cases get the 7-day
  // default, and anything over 30 days, including the int64 and uint64 maxima, is capped at 30
  // days. The role defaults to viewer.
  struct Case {
    json::value body;
    std::int64_t seconds;
    std::string role;
  } cases[] = {
      {json::object{{"role", "editor"}, {"name", " Zoe "}, {"ttl_minutes", 90}}, 90 * 60, "editor"},
      {json::object{{"ttl_minutes", 0}}, 7 * 24 * 3600, "viewer"},
      {json::object{{"ttl_minutes", -5}}, 7 * 24 * 3600, "viewer"},
      {json::object{{"ttl_minutes", 60 * 24 * 365}}, 30 * 24 * 3600, "viewer"},
      {json::object{{"ttl_minutes", 9223372036854775807LL}}, 30 * 24 * 3600, "viewer"},
      {json::object{{"ttl_minutes", 18446744073709551615ULL}}, 30 * 24 * 3600, "viewer"},
      {nullptr, 7 * 24 * 3600, "viewer"},
  };
  for (const auto& c : cases) {
    auto r = Call(owner, "POST", "/api/trips/" + trip + "/share", c.body);
    std::string code = codeOf(r, "https://w.example.test");
    EXPECT_NEAR(secondsLeft(r), c.seconds, 5) << json::serialize(c.body);
    // Each code is redeemed to check the role the new invitee receives in the trip.
    auto redeemed = testsupport::Pair(Port(), code);
    ASSERT_EQ(redeemed.status, 201);
    std::string invitee = Str(redeemed.json.at("user").at("id"));
    auto row = db_.QueryOne("SELECT role FROM trip_members WHERE trip_id = ? AND user_id = ?", trip, invitee);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Get<std::string>(0).value_or(""), c.role);
  }
}

TEST_P(DevicesApi, StoredInvitesBelongToWhoeverStoredThemFirst) {
  auto alice = MakeUser("member");
  auto bob = MakeUser("member");
  // The cases are: a blank invite_id after trimming, a missing token, a wrong-typed field, and a
  // non-object body.
  const std::pair<json::value, std::string> refusals[] = {
      {json::object{{"invite_id", " "}, {"token", "t"}}, "invite_id and token are required"},
      {json::object{{"invite_id", "i"}}, "invite_id and token are required"},
      {json::object{{"invite_id", 5}, {"token", "t"}}, "invalid body"},
      {json::array{}, "invalid body"},
  };
  for (const auto& [body, error] : refusals) {
    auto r = Call(alice, "POST", "/api/invites/token", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ErrorOf(r), error);
  }

  auto store = [&](const Caller& who, const std::string& token) {
    return Call(who, "POST", "/api/invites/token", {{"invite_id", " hub-1 "}, {"token", token}, {"label", " Mum "}});
  };
  EXPECT_EQ(store(alice, "first").body, R"({"ok":true})");
  // The same user storing again updates the row, as the list below shows.
  EXPECT_EQ(store(alice, "second").status, 200);
  // Another user storing the same invite id is refused.
  auto stolen = store(bob, "mine now");
  EXPECT_EQ(stolen.status, 409);
  EXPECT_EQ(ErrorOf(stolen), "invite already stored by another user");

  auto list = Call(alice, "GET", "/api/invites/tokens");
  ASSERT_EQ(list.status, 200);
  const auto& data = list.json.at("data").as_array();
  ASSERT_EQ(data.size(), 1u);
  // The stored values are trimmed.
  EXPECT_EQ(data[0].at("hub_invite_id"), "hub-1");
  EXPECT_EQ(data[0].at("token"), "second");
  EXPECT_EQ(data[0].at("label"), "Mum");
  EXPECT_EQ(Str(data[0].at("user_id")), alice.id);
  // Bob sees no invites, since the one stored under his name was refused.
  EXPECT_EQ(Call(bob, "GET", "/api/invites/tokens").json.at("data").as_array().size(), 0u);
}

TEST_P(DevicesApi, DeviceListAndRevocation) {
  auto admin = MakeUser("admin");
  auto member = MakeUser("member");
  auto adminPhone = pairedDevice(admin);
  auto memberPhone = pairedDevice(member);
  auto memberAI = mcpDeviceOf(member);

  auto mine = Call(member, "GET", "/api/devices");
  ASSERT_EQ(mine.status, 200);
  // The member sees the phone and the AI device.
  ASSERT_EQ(mine.json.as_array().size(), 2u);
  EXPECT_EQ(mine.json.as_array()[0].at("kind"), "mcp");  // newest first
  // The token hash and revocation time are not exposed.
  EXPECT_FALSE(mine.json.as_array()[0].as_object().contains("token_hash"));
  EXPECT_FALSE(mine.json.as_array()[0].as_object().contains("revoked_at"));
  // An admin sees every user's devices.
  EXPECT_EQ(Call(admin, "GET", "/api/devices").json.as_array().size(), 3u);

  auto deviceOf = [&](const Caller& who, const std::string& kind) {
    auto row = db_.QueryOne("SELECT id FROM device_tokens WHERE user_id = ? AND kind = ?", who.id, kind);
    return row ? row->Get<std::string>(0).value_or("") : "";
  };
  std::string adminDevice = deviceOf(admin, "user");
  // Another user's device and a malformed id both give 404, and the admin's phone keeps working.
  for (const std::string& id : {adminDevice, std::string("junk")}) {
    auto r = Call(member, "DELETE", "/api/devices/" + id);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(ErrorOf(r), "device not found");
  }
  EXPECT_EQ(Call(adminPhone, "GET", "/api/auth/me").status, 200);

  std::string aiID = deviceOf(member, "mcp");
  EXPECT_EQ(Str(mine.json.as_array()[0].at("id")), aiID);
  EXPECT_EQ(Call(member, "DELETE", "/api/devices/" + aiID).status, 204);
  // Revoking a second time is 404.
  EXPECT_EQ(Call(member, "DELETE", "/api/devices/" + aiID).status, 404);
  EXPECT_EQ(Call(memberAI, "GET", "/api/auth/me").status, 401);
  // An admin may revoke a member's device.
  EXPECT_EQ(Call(admin, "DELETE", "/api/devices/" + deviceOf(member, "user")).status, 204);
  EXPECT_EQ(Call(memberPhone, "GET", "/api/auth/me").status, 401);
  EXPECT_EQ(Call(member, "GET", "/api/devices").json.as_array().size(), 0u);
}

// Each test runs once per engine listed in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, DevicesApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::devices
