// The web push sender: delivers a small JSON notification to every live
// subscription of a user (RFC 8291 encryption, RFC 8292 VAPID, over https).
//
//   service::PushService push(db, cfg);
//   push.SendToUser(userID, "⏰ Pack", "Lisbon", "/trips/<id>/todos");
//
// Sending never fails towards the caller; problems are log entries. The
// push_subscriptions table is written only here.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"

namespace service {

// A browser's subscription as a paired device registers it.
struct NewPushSubscription {
  std::string_view userID;
  std::string_view deviceTokenID;
  std::string_view endpoint;
  std::string_view p256dh;
  std::string_view auth;
};

// Whether a browser's endpoint may be registered: an https URL (every browser
// push service is reached over https) whose host is not written as an
// address inside a network or as "localhost", unless `allowPrivate`. Names
// are judged again when each delivery connects. The error is the 400 to answer.
core::Result<void> CheckPushEndpoint(std::string_view endpoint, bool allowPrivate);

// One row per endpoint: registering a known endpoint again (from the same
// browser, or after it moved to another user or device) takes the row over.
core::Result<void> UpsertPushSubscription(const database::Handle& db, const NewPushSubscription& s);

// Removes the user's subscription of that endpoint; none is no error.
core::Result<void> DeletePushSubscription(const database::Handle& db, std::string_view userID,
                                          std::string_view endpoint);

// VAPID contact when the public app URL is not an https URL.
inline constexpr std::string_view kPushContactEmail = "push@wanderkin.app";

class PushService {
 public:
  // `cfg` supplies the VAPID keys, the public app URL and PushCAFile; it
  // must outlive the service.
  // `now` gives the VAPID token's expiry and last_used_at.
  PushService(database::Db db, const config::Config& cfg, core::Clock now = core::SystemNow);
  // Waits for sends started by SendToUserLater.
  ~PushService();
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  // Delivers to the user's subscriptions of unrevoked devices, one after
  // another, each within the delivery deadline; returns when all are done.
  // A subscription its push service reports gone (404, 410) is removed.
  void SendToUser(std::string_view userID, std::string_view title, std::string_view body,
                  std::string_view url) const;

  // The same on a task of its own; returns at once.
  void SendToUserLater(std::string userID, std::string title, std::string body, std::string url);

  // The deadline of one delivery attempt.
  static constexpr std::chrono::seconds kDeadline{5};
  // How long a push service keeps an undelivered message.
  static constexpr int kTTLSeconds = 30;

 private:
  struct Subscription;
  void sendOne(const Subscription& sub, std::string_view payload) const;

  database::Db db_;
  const config::Config& cfg_;
  core::Clock now_;

  struct Task {
    std::thread thread;
    bool done = false;  // guarded by tasksMu_
  };
  std::mutex tasksMu_;
  std::list<Task> tasks_;
};

}  // namespace service
