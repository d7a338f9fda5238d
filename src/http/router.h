// Ordered route table in the style of a middleware stack: middleware and
// routes are tried in registration order; the first entry whose method and
// path match runs and may pass the request on with Context::Next().
// Paths match without regard to case or a trailing slash; ":name" segments
// match any non-empty segment. Between two routes that could take the same
// path, a literal segment ranks above a parameter at the first position
// where they differ ("/places/nearby" before "/places/:id"), whatever the
// order of registration. An error with a code (core::Refuse) is answered
// by the error handler where it arises; other errors travel back up the
// chain and are answered last.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/context.h"

namespace http {

using ErrorHandlerFunc = std::function<void(Context&, const core::Error&)>;

// Marks middleware or a route guard as a gate: it decides on the request's
// headers alone (who calls, with what rights) and writes nothing but its
// refusal, so the server can run it before reading the body.
Handler Gate(Handler handler);

// Marks middleware or a route handler that never blocks (no database, no
// outside call, nothing slower than the request log), so the server may run
// a request whose whole chain is quick on the connection's own thread.
// `answers`, for middleware, tells when it ends the chain itself (a CORS
// pre-flight). A quick route must not pass the request on to a slow one.
using AnswersFn = bool (*)(const Context&);
Handler Quick(Handler handler, AnswersFn answers = nullptr);

// The body a route takes when it says nothing: JSON documents of people's
// plans, not files. Bodies beyond a route's limit are refused with 413
// before they are read.
inline constexpr size_t kDefaultRouteBodyLimit = 1 << 20;
// The most any request may send (uploads), whatever its route says.
inline constexpr size_t kDefaultBodyLimit = 104'857'600;  // 100 MiB

// What the server must know of a route before it runs it. Markers go
// first in the route's handler list; several of them add up.
struct RouteTraits {
  std::optional<size_t> bodyLimit;  // bodies up to this size instead of the default
  // The route waits on an outside service (the media store, a push service,
  // a map service): it runs in the outside lane, never on the workers that
  // database-only requests need.
  bool outside = false;
};
Handler Traits(RouteTraits traits);
// Bodies up to `bytes` (uploads take more, routes open to anyone less).
inline Handler BodyLimit(size_t bytes) { return Traits({.bodyLimit = bytes}); }
// Calls an outside service (see RouteTraits::outside).
inline Handler CallsOutside() { return Traits({.outside = true}); }

class Group;

class Router {
 public:
  Router();

  // Middleware for every path.
  void Use(Handler middleware);
  // Middleware for a path prefix ("/api" covers "/api" and "/api/...").
  void Use(std::string_view prefix, Handler middleware);
  // A route; the handlers run in order (guards first), each passing on with Next().
  void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);
  void Get(std::string_view path, std::vector<Handler> h) { Add("GET", path, std::move(h)); }
  void Post(std::string_view path, std::vector<Handler> h) { Add("POST", path, std::move(h)); }
  void Put(std::string_view path, std::vector<Handler> h) { Add("PUT", path, std::move(h)); }
  void Delete(std::string_view path, std::vector<Handler> h) { Add("DELETE", path, std::move(h)); }
  // Every method, every path under the prefix (catch-all such as the web client).
  void All(std::string_view prefix, Handler handler);
  Group MakeGroup(std::string_view prefix);

  void SetErrorHandler(ErrorHandlerFunc handler) { errorHandler_ = std::move(handler); }
  const ErrorHandlerFunc& GetErrorHandler() const { return errorHandler_; }

  // Runs the chain for the request; an error it returns goes to the error handler.
  void Serve(Context& c) const;

  // Runs only the gates the request meets, on its headers, before its body is
  // read. True when the body may be read; false when a gate refused. Either
  // way Serve follows on the same context: it skips the gates that passed
  // and answers a refusal without calling its handler.
  bool Admit(Context& c) const;

  // Where the request runs: on the connection's thread when every entry it
  // would run is quick (see Quick()), in the outside lane when its route
  // calls an outside service (see CallsOutside()), else on the workers.
  enum class Lane { Quick, Workers, Outside };
  Lane LaneOf(const Context& c) const;

 private:
  friend class Context;

  struct Segment {
    std::string text;  // lower case; empty for a parameter
    std::string param;
  };
  struct Entry {
    std::string method;  // empty: any
    bool prefix = false;
    std::vector<Segment> segments;
    Handler handler;
    bool gate = false;
    bool quick = false;
    size_t bodyLimit = kDefaultRouteBodyLimit;
    bool outside = false;
    AnswersFn answers = nullptr;
  };

  static Entry makeEntry(std::string_view method, std::string_view path, bool prefix, Handler handler);
  void addEntry(std::string_view method, std::string_view path, bool prefix, Handler handler);
  static bool matches(const Entry& e, const std::vector<std::string_view>& segments);
  static bool matches(const Entry& middleware, const Entry& route);
  static bool outranks(const Entry& a, const Entry& b);
  core::Result<void> next(Context& c) const;
  core::Result<void> admitNext(Context& c) const;

  std::vector<Entry> entries_;
  ErrorHandlerFunc errorHandler_;
};

// Routes under a common prefix. Middleware added with Use runs for every
// later route of the group (and any path under the prefix).
class Group {
 public:
  Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  void Use(Handler middleware) { router_.Use(prefix_, std::move(middleware)); }
  void Use(std::string_view subPrefix, Handler middleware) { router_.Use(under(subPrefix), std::move(middleware)); }
  void Add(std::string_view method, std::string_view path, std::vector<Handler> h) {
    router_.Add(method, under(path), std::move(h));
  }
  void Get(std::string_view path, std::vector<Handler> h) { Add("GET", path, std::move(h)); }
  void Post(std::string_view path, std::vector<Handler> h) { Add("POST", path, std::move(h)); }
  void Put(std::string_view path, std::vector<Handler> h) { Add("PUT", path, std::move(h)); }
  void Delete(std::string_view path, std::vector<Handler> h) { Add("DELETE", path, std::move(h)); }
  Group MakeGroup(std::string_view subPrefix) { return Group(router_, under(subPrefix)); }

 private:
  // Appended rather than `prefix_ + std::string(path)`, whose inlined insert
  // GCC 12 misreads as an overlapping copy (-Wrestrict) for some lengths.
  std::string under(std::string_view path) const {
    std::string full;
    full.reserve(prefix_.size() + path.size());
    full.append(prefix_).append(path);
    return full;
  }
  Router& router_;
  std::string prefix_;
};

}  // namespace http
