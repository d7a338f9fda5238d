// Web push endpoints: the VAPID public key, registering and removing a
// device's subscription, and a test notification.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "http/rate_limiter.h"
#include "service/push.h"

namespace areas::push {

class PushHandler {
 public:
  PushHandler(database::Db db, const config::Config& cfg) : db_(std::move(db)), cfg_(cfg) {}

  core::Result<void> VAPIDKey(http::Context& c) const;
  core::Result<void> Subscribe(http::Context& c) const;
  core::Result<void> Unsubscribe(http::Context& c) const;

 private:
  database::Db db_;
  const config::Config& cfg_;
};

class NotificationHandler {
 public:
  explicit NotificationHandler(service::PushService& push);

  // Queues a notification to the caller's own devices; a few per minute.
  core::Result<void> Test(http::Context& c) const;

  static constexpr int kTestsPerMinute = 6;

 private:
  service::PushService& push_;
  // Each test makes the server post to every subscription of the caller.
  mutable http::FixedWindowLimiter limiter_;
};

}  // namespace areas::push
