// Pairing from a test: minting codes straight into the database and
// redeeming them at POST /api/pair as a device would.
//
//   auto code = testsupport::MintCode(db_, {.user = admin.id});
//   auto r = testsupport::Pair(Port(), code, testsupport::Key('a'));
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/time.h"
#include "database/database.h"
#include "model/model.h"
#include "pairing/offer.h"
#include "support/api_test.h"
#include "support/http_client.h"

namespace testsupport {

struct CodeOptions {
  std::string user;                 // empty for a trip share code
  std::string trip;                 // share codes only
  std::string tripRole;
  std::string invitee;
  bool multiUse = false;
  std::chrono::seconds lifetime = std::chrono::hours(1);
};

// A stored pairing code; "" (and a test failure) when it could not be stored.
inline std::string MintCode(const database::Handle& db, const CodeOptions& options) {
  model::PairingToken t;
  if (!options.user.empty()) t.UserID = options.user;
  if (!options.trip.empty()) t.TripID = options.trip;
  t.TripRole = options.tripRole;
  t.InviteeName = options.invitee;
  t.MultiUse = options.multiUse;
  t.ExpiresAt = core::Time{core::Time::Now().instant + options.lifetime, 0};
  auto code = pairing::mintPairingToken(db, t);
  EXPECT_TRUE(code) << code.error().Text();
  return code.value_or("");
}

// 64 hex digits made of one repeated character.
inline std::string Key(char c) { return std::string(64, c); }

inline ApiReply Pair(uint16_t port, const std::string& code, const std::string& key = "",
                     const std::string& deviceName = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
  boost::json::object body{{"code", code}};
  if (!key.empty()) body["idempotency_key"] = key;
  if (!deviceName.empty()) body["device_name"] = deviceName;
  headers.emplace_back("Content-Type", "application/json");
  auto r = Request(port, "POST", "/api/pair", std::move(headers), boost::json::serialize(body));
  ApiReply out;
  out.status = r.status;
  out.body = r.body;
  boost::system::error_code ec;
  if (auto v = boost::json::parse(r.body, ec); !ec) out.json = std::move(v);
  return out;
}

// The message of an error answer, or the whole body.
inline std::string ErrorOf(const ApiReply& r) {
  if (r.json.is_object() && r.json.as_object().contains("error")) return std::string(r.json.at("error").as_string());
  return r.body;
}

inline std::string Str(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : ""; }

// A caller acting through a paired device token.
inline Caller AsDevice(const ApiReply& paired) {
  return {Str(paired.json.at("user").at("id")), Str(paired.json.at("device_token"))};
}

}  // namespace testsupport
