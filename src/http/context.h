// One request and the response being built for it, as handlers and
// middleware see them. Knows nothing of the socket or of Beast.
#pragma once

#include <any>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/cookie.h"
#include "http/multipart.h"
#include "http/request_body.h"

namespace http {

class Context;
class Router;

// Handlers and middleware alike: middleware calls c.Next() to run the rest.
using Handler = std::function<core::Result<void>(Context&)>;

// Header names compare without regard to case; order is kept.
class Headers {
 public:
  std::string_view Get(std::string_view name) const;
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct IncomingRequest {
  std::string method;  // upper case
  std::string target;  // path and query as received
  Headers headers;
  std::string body;
  std::string remoteIP;  // empty for a connection the tunnel relayed
  bool forwardTrusted = false;  // its X-Forwarded-For is believed
  // Set instead of `body` when the body was too large to keep in memory.
  std::shared_ptr<const BodyFile> bodyFile;
};

// A body written piece by piece after the handler has returned (a proxied
// download): the server asks for each piece on a worker thread and sends it
// before asking for the next, so the whole body is never held. A piece stays
// valid until the next call; an empty piece ends the body, and an error cuts
// the answer off (the connection is closed).
using BodySource = std::function<core::Result<std::string_view>()>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  BodySource stream;  // when set, the body instead of `body`
};

class Context {
 public:
  Context(const Router& router, IncomingRequest request);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- request ---
  std::string_view Method() const { return req_.method; }
  std::string_view Path() const { return path_; }
  std::string_view RawQuery() const { return rawQuery_; }
  // First value of a query parameter, percent-decoded; empty when absent.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  std::string_view Header(std::string_view name) const { return req_.headers.Get(name); }
  const Headers& RequestHeaders() const { return req_.headers; }
  std::optional<std::string> Cookie(std::string_view name) const;
  // The body; a spooled one is mapped read-only (empty when that fails).
  std::string_view Body() const;
  // The file of a body too large for memory, or nullptr when it is in memory.
  const BodyFile* SpooledBody() const { return req_.bodyFile.get(); }
  // Gives the request its body once it has been read (after Router::Admit).
  void AttachBody(std::string body, std::shared_ptr<const BodyFile> file);
  // The most body bytes the matched route takes (set by Router::Admit).
  size_t BodyLimit() const { return bodyLimit_; }
  std::string_view IP() const { return req_.remoteIP; }
  // Whether the peer is a proxy whose X-Forwarded-For is believed.
  bool ForwardTrusted() const { return req_.forwardTrusted; }
  // A path parameter of the matched route, percent-decoded; empty when absent.
  std::string Param(std::string_view name) const;
  // The body as a JSON object; 400 "invalid request body" when it is not
  // application/json or does not parse.
  core::Result<boost::json::object> JSONBody() const;
  // The body as multipart/form-data; file data points into Body(), so the
  // form must not outlive this context. 400 on any malformed body.
  core::Result<MultipartForm> Multipart(const MultipartLimits& limits = {}) const;

  // --- per-request values (typed) ---
  template <class T>
  void SetLocal(std::string_view key, T value) {
    for (auto& [k, v] : locals_) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    locals_.emplace_back(std::string(key), std::any(std::move(value)));
  }
  template <class T>
  const T* Local(std::string_view key) const {
    for (const auto& [k, v] : locals_) {
      if (k == key) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

  // --- response ---
  Context& Status(int status) {
    resp_.status = status;
    return *this;
  }
  int StatusCode() const { return resp_.status; }
  void SetHeader(std::string_view name, std::string value) { resp_.headers.Set(name, std::move(value)); }
  void AddHeader(std::string name, std::string value) { resp_.headers.Add(std::move(name), std::move(value)); }
  void SetCookie(const http::Cookie& cookie);
  // Writes the value as the JSON answer with the given status.
  core::Result<void> JSON(int status, const boost::json::value& value);
  // An answer whose JSON text is already made (hot paths).
  core::Result<void> RawJSON(int status, std::string json);
  core::Result<void> Send(int status, std::string contentType, std::string body);
  // An answer whose body comes from `source` (see BodySource).
  core::Result<void> Stream(int status, BodySource source);
  // Status with an empty body (204 and the like).
  core::Result<void> NoContent(int status = 204);
  Response& MutableResponse() { return resp_; }
  const Response& GetResponse() const { return resp_; }

  // --- chain ---
  // Runs the next matching middleware or route.
  core::Result<void> Next();

 private:
  friend class Router;

  const Router& router_;
  IncomingRequest req_;
  std::string path_;  // without query, decoded as received
  std::string_view rawQuery_;
  Response resp_;
  std::vector<std::pair<std::string, std::any>> locals_;
  std::vector<std::string_view> segments_;  // path split at "/", trailing slash dropped
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  size_t next_ = 0;           // index of the next route entry to try
  bool methodMismatch_ = false;  // a route matched the path for another method

  // Gates run on the headers before the body is read (Router::Admit); the
  // full run then skips the gates that passed and repeats the refusal.
  enum class Admission { None, Running, Done };
  static constexpr size_t kNoGate = static_cast<size_t>(-1);
  Admission admission_ = Admission::None;
  size_t currentGate_ = kNoGate;
  std::vector<size_t> gatesPassed_;
  size_t refusedAt_ = kNoGate;
  core::Result<void> refusal_;
  size_t bodyLimit_ = 0;
};

// The common error answer: {"error": message, "code": code} (no "code" when empty).
core::Result<void> WriteErrorBody(Context& c, int status, std::string_view message, std::string_view code,
                                  const boost::json::object* details = nullptr);

}  // namespace http
