/*
 * Sends Web Push notifications. Endpoints are checked and stored per user and device. SendToUser
 * loads a user's subscriptions on unrevoked device tokens, encrypts one JSON payload per
 * subscription, signs a VAPID authorization and POSTs it with libcurl under the outbound rule. A
 * 404 or 410 answer deletes the subscription, another status of 300 or more is logged, and success
 * stamps last_used_at. SendToUserLater runs the same send on its own thread, kept in a list that
 * later calls prune and the destructor joins.
 */
#include "service/push.h"

#include <curl/curl.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <memory>
#include <vector>

#include "database/sql.h"
#include "fetch/outbound.h"
#include "logging/logger.h"
#include "model/id.h"
#include "service/webpush.h"

namespace service {
namespace {

// The flag is shared by every PushService, so curl_global_init runs once per process.
std::once_flag curlInit;

// The VAPID subject: the public app URL when it is an https URL, else a
// contact address.
std::string subjectOf(std::string_view publicAppURL) {
  if (publicAppURL.starts_with("https:")) return std::string(publicAppURL);
  return "mailto:" + std::string(kPushContactEmail);
}

// Owns an easy handle and a header list and frees both on every return path of post. easy is null
// when curl_easy_init fails, which post checks.
struct Curl {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Curl() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// Push services answer with a short text at most; nothing of it is needed.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// POSTs the encrypted message under the outbound rule; the HTTP status or a
// transport error (a refused address among them).
core::Result<long> post(const std::string& endpoint, const std::string& authorization, const std::string& body,
                        const std::string& caFile, const fetch::OutboundRule& rule) {
  Curl c;
  if (!c.easy) return core::Fail("cannot make an HTTP client");
  // The endpoint came from a browser we do not control: only https, never
  // a redirect, and no address inside a network, whatever its name resolves to.
  fetch::Guard guard(rule);
  guard.Apply(c.easy, "https");
  // TTL tells the push service how many seconds it may hold an undelivered message.
  const std::string ttl = "TTL: " + std::to_string(PushService::kTTLSeconds);
  const std::string auth = "Authorization: " + authorization;
  for (const char* h : {ttl.c_str(), "Content-Encoding: aes128gcm", "Content-Type: application/octet-stream",
                        auth.c_str(), "Expect:"}) {
    curl_slist* next = curl_slist_append(c.headers, h);
    // On failure c.headers still holds the earlier list, so the destructor frees it.
    if (!next) return core::Fail("cannot make an HTTP request");
    c.headers = next;
  }
  curl_easy_setopt(c.easy, CURLOPT_URL, endpoint.c_str());
  // NOSIGNAL keeps libcurl from using signals for its timeout, since sends also run on worker
  // threads.
  curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.easy, CURLOPT_TIMEOUT_MS,
                   long(std::chrono::duration_cast<std::chrono::milliseconds>(PushService::kDeadline).count()));
  curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.easy, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the data. body is the caller's reference and outlives
  // curl_easy_perform.
  curl_easy_setopt(c.easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, discard);
  if (!caFile.empty()) curl_easy_setopt(c.easy, CURLOPT_CAINFO, caFile.c_str());
  CURLcode rc = curl_easy_perform(c.easy);
  // guard.Failure turns the code into an error, including a refusal by the outbound rule.
  if (rc != CURLE_OK) return core::Fail(guard.Failure(rc));
  long status = 0;
  curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

core::Result<void> CheckPushEndpoint(std::string_view endpoint, bool allowPrivate) {
  // Audience fails for a URL that is not https, hence this message. CheckURL then refuses local
  // and private addresses unless allowPrivate is set.
  if (!webpush::Audience(endpoint)) return core::HttpFail(400, "endpoint must be an https URL");
  if (!fetch::CheckURL(endpoint, {.allowPrivate = allowPrivate}, "https")) {
    return core::HttpFail(400, "endpoint must not point at a local or private address");
  }
  return {};
}

core::Result<void> UpsertPushSubscription(const database::Handle& db, const NewPushSubscription& s) {
  // The statement is built once. A second subscription with the same endpoint updates the existing
  // row's user, device token and keys, keeping its id and created_at, so an endpoint moves to
  // whoever subscribed last.
  static const std::string sql = database::InsertSql(
      "push_subscriptions", {"id", "user_id", "device_token_id", "endpoint", "p256dh", "auth", "created_at"}, 1,
      database::OnConflict::Update({"endpoint"}, {"user_id", "device_token_id", "p256dh", "auth"}));
  auto r = db.Exec(sql, model::NewID(), s.userID, s.deviceTokenID, s.endpoint, s.p256dh, s.auth,
                   core::Time::Now());
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

core::Result<void> DeletePushSubscription(const database::Handle& db, std::string_view userID,
                                          std::string_view endpoint) {
  // Matching user_id too means a user can drop only their own subscription. A delete that matches
  // no row is not an error.
  auto r = db.Exec("DELETE FROM push_subscriptions WHERE endpoint = ? AND user_id = ?", endpoint, userID);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

struct PushService::Subscription {
  std::string id;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
};

PushService::PushService(database::Db db, const config::Config& cfg, core::Clock now)
    : db_(std::move(db)), cfg_(cfg), now_(std::move(now)) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PushService::~PushService() {
  // Tasks are taken out under the lock and joined outside it. Each thread locks tasksMu_ to set
  // done, so joining while holding the lock could deadlock.
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void PushService::SendToUser(std::string_view userID, std::string_view title, std::string_view body,
                             std::string_view url) const {
  if (cfg_.VAPIDPrivateKey.empty() || cfg_.VAPIDPublicKey.empty()) {
    logging::Warn("push: VAPID keys not ready, skipping send", {{"user_id", userID}});
    return;
  }
  // Subscriptions whose device token is revoked are skipped, and the ORDER BY fixes the sending
  // order.
  auto rows = db_.Query(
      "SELECT s.id, s.endpoint, s.p256dh, s.auth FROM push_subscriptions s"
      " JOIN device_tokens d ON d.id = s.device_token_id"
      " WHERE s.user_id = ? AND d.revoked_at IS NULL ORDER BY s.created_at, s.id",
      userID);
  if (!rows) {
    logging::Error("push: failed to load subscriptions", {{"user_id", userID}, {"error", rows.error()}});
    return;
  }
  // All rows are read before any send, so a bad row stops the whole send and nothing is posted.
  std::vector<Subscription> subs;
  for (const auto& row : *rows) {
    Subscription s;
    if (auto ok = row.Scan(s.id, s.endpoint, s.p256dh, s.auth); !ok) {
      logging::Error("push: failed to load subscriptions", {{"user_id", userID}, {"error", ok.error()}});
      return;
    }
    subs.push_back(std::move(s));
  }
  if (subs.empty()) return;

  boost::json::object payload{{"title", title}, {"body", body}};
  if (!url.empty()) payload["url"] = url;
  const std::string text = boost::json::serialize(payload);
  // Sends run one after another on this thread. A failed subscription is logged and the rest still
  // go.
  for (const auto& s : subs) sendOne(s, text);
}

void PushService::sendOne(const Subscription& sub, std::string_view payload) const {
  auto fail = [&](const core::Error& e) {
    logging::Warn("push: send failed", {{"subscription_id", sub.id}, {"error", e}});
  };
  auto audience = webpush::Audience(sub.endpoint);
  if (!audience) return fail(audience.error());
  auto body = webpush::Encrypt(payload, sub.p256dh, sub.auth);
  if (!body) return fail(body.error());
  auto authorization = webpush::VapidAuthorization(*audience, subjectOf(cfg_.PublicAppURL), cfg_.VAPIDPrivateKey,
                                                   cfg_.VAPIDPublicKey, core::Time::FromSystem(now_()));
  if (!authorization) return fail(authorization.error());
  auto status = post(sub.endpoint, *authorization, *body, cfg_.PushCAFile, {.allowPrivate = cfg_.FetchAllowPrivate});
  if (!status) return fail(status.error());

  // 404 and 410 mean the push service no longer knows the subscription, so it is removed. Other
  // statuses of 300 or more are only logged.
  if (*status == 404 || *status == 410) {
    if (auto r = db_.Exec("DELETE FROM push_subscriptions WHERE id = ?", sub.id); !r) {
      logging::Error("push: failed to remove stale subscription", {{"subscription_id", sub.id}, {"error", r.error()}});
    }
    return;
  }
  if (*status >= 300) {
    logging::Warn("push: endpoint returned non-2xx", {{"subscription_id", sub.id}, {"status", *status}});
    return;
  }
  // last_used_at is stamped only after a status below 300.
  if (auto r = db_.Exec("UPDATE push_subscriptions SET last_used_at = ? WHERE id = ?", core::Time::FromSystem(now_()), sub.id); !r) {
    logging::Warn("push: failed to stamp last_used_at", {{"subscription_id", sub.id}, {"error", r.error()}});
  }
}

void PushService::SendToUserLater(std::string userID, std::string title, std::string body, std::string url) {
  std::lock_guard lock(tasksMu_);
  // Join the tasks that have ended, so a long-running server keeps none.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // std::list keeps this element's address fixed while other entries are erased, so the thread may
  // hold &task. The thread writes done under tasksMu_, which is held here, so it cannot touch task
  // before the emplace and assignment finish.
  Task& task = tasks_.emplace_back();
  // The strings are moved into the lambda so they outlive the caller's arguments.
  task.thread = std::thread([this, &task, userID = std::move(userID), title = std::move(title),
                             body = std::move(body), url = std::move(url)] {
    SendToUser(userID, title, body, url);
    std::lock_guard doneLock(tasksMu_);
    task.done = true;
  });
}

}  // namespace service
