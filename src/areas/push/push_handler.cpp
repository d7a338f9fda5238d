/*
 * Handles the web push routes. VAPIDKey returns the configured public key, and Subscribe validates
 * a device's endpoint and keys before upserting its row. Unsubscribe removes the caller's row for
 * an endpoint. NotificationHandler::Test rate-limits per user, then queues a notification to the
 * caller's devices through the push service. Subscribe checks body shape, then required values,
 * then device-token auth, then the endpoint address.
 */
#include "areas/push/push_handler.h"

#include <boost/json/object.hpp>

#include "areas/common/fields.h"
#include "core/text.h"
#include "logging/logger.h"
#include "middleware/auth.h"

namespace areas::push {
namespace {

constexpr std::string_view kDefaultTestMessage = "Wanderkin test notification \u2705";

}  // namespace

core::Result<void> PushHandler::VAPIDKey(http::Context& c) const {
  return c.JSON(200, boost::json::object{{"public_key", cfg_.VAPIDPublicKey}});
}

core::Result<void> PushHandler::Subscribe(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto endpoint = f.String("endpoint", Text::URL);
  std::optional<std::string> p256dh, auth;
  // A null or absent keys field leaves both keys unset, which the required check below rejects; a
  // non-object value marks the whole body bad.
  if (const boost::json::value* keys = f.Raw("keys"); keys && !keys->is_null()) {
    if (!keys->is_object()) {
      f.Spoil();
    } else {
      BodyFields k(keys->get_object());
      p256dh = k.String("p256dh", Text::Token);
      auth = k.String("auth", Text::Token);
      // Errors inside keys are reported before those of the outer body.
      if (auto r = k.Check(); !r) return r;
    }
  }
  if (auto r = f.Check(); !r) return r;
  // Trimming here is why a padded endpoint is stored without its spaces.
  std::string url(core::TrimSpace(endpoint.value_or("")));
  // Empty keys count as missing, the same as absent ones.
  if (url.empty() || p256dh.value_or("").empty() || auth.value_or("").empty()) {
    return core::HttpFail(400, "endpoint/keys are required");
  }
  const middleware::Caller& who = middleware::CallerOf(c);
  // The saved row is tied to the caller's device, so a caller without a device token id cannot
  // subscribe.
  if (who.deviceTokenID.empty()) {
    return core::HttpFail(400, "push subscriptions are limited to paired devices (device token auth required)");
  }
  // Anything else would let a caller make this server post to an address of his choosing.
  if (auto ok = service::CheckPushEndpoint(url, cfg_.FetchAllowPrivate); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // Registering a known endpoint again keeps a single row rather than adding one.
  auto saved = service::UpsertPushSubscription(db_, {who.userID, who.deviceTokenID, url, *p256dh, *auth});
  if (!saved) return core::HttpFail(500, "failed to save push subscription", std::move(saved.error()));
  return c.NoContent(204);
}

core::Result<void> PushHandler::Unsubscribe(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto endpoint = f.String("endpoint");
  // The endpoint is not address-checked here; it is only used to match an existing row.
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  std::string url(core::TrimSpace(endpoint.value_or("")));
  if (url.empty()) return core::HttpFail(400, "endpoint is required");
  // Filters by user only, not by device, so any of the caller's devices can remove the row; an
  // unmatched endpoint still answers 204.
  if (auto r = service::DeletePushSubscription(db_, middleware::CallerOf(c).userID, url); !r) {
    return core::HttpFail(500, "failed to remove push subscription", std::move(r.error()));
  }
  return c.NoContent(204);
}

NotificationHandler::NotificationHandler(service::PushService& push)
    : push_(push), limiter_(kTestsPerMinute, std::chrono::minutes(1)) {}

core::Result<void> NotificationHandler::Test(http::Context& c) const {
  const std::string& user = middleware::CallerOf(c).userID;
  // The budget is spent before the body is read, so even a request with an unusable body counts.
  if (!limiter_.Allow(user)) {
    c.SetHeader("Retry-After", "60");
    return core::HttpFail(429, "too many test notifications, try again in a minute");
  }
  // Any body that does not parse counts as no message.
  std::string message;
  if (auto body = c.JSONBody()) {
    if (const auto* m = body->if_contains("message"); m && m->is_string()) message = std::string(m->get_string());
  }
  // An empty or non-string message also falls back to the default text.
  if (message.empty()) message = kDefaultTestMessage;
  logging::Info("sending test push notification", {{"user_id", user}});
  // Sending happens later; the reply only confirms that the notification was queued.
  push_.SendToUserLater(user, "Wanderkin", message, "");
  return c.JSON(200, boost::json::object{{"success", true}, {"message", "queued"}});
}

}  // namespace areas::push
