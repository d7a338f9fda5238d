// The HTTP/1.1 listener: reads requests on I/O threads (keep-alive, time-outs,
// body limit), runs the router on a bounded worker pool, writes answers.
// A request with a body first passes the router's gates on its headers
// (Router::Admit); only then is its body read, into memory or a spool file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "core/error.h"
#include "http/request_body.h"
#include "http/router.h"

namespace http {

struct ServerOptions {
  size_t bodyLimit = kDefaultBodyLimit;
  size_t headerLimit = 32 * 1024;
  unsigned ioThreads = 1;
  unsigned workerThreads = 8;
  // The outside lane: routes that wait on outside services (CallsOutside)
  // run on threads of their own, at most outsideCalls at once and
  // outsideWaiting more queued; beyond that they are answered 503 with
  // Retry-After at once.
  unsigned outsideCalls = 8;
  unsigned outsideWaiting = 24;
  // A connection must deliver a request's headers within this time.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
  // Longest pause between pieces of a body, and the whole body's ceiling.
  std::chrono::milliseconds bodyIdleTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds bodyTotalTimeout{std::chrono::minutes(15)};
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(60)};
  // After this grace time a body must keep an average of at least
  // bodyMinRate bytes per second, or the connection is closed.
  std::chrono::milliseconds bodyRateGrace{std::chrono::seconds(10)};
  size_t bodyMinRate = 1024;

  // Bodies up to this size stay in memory while the memory budget allows;
  // larger ones are spooled to an unnamed file in spoolDir ("" : /tmp).
  size_t memoryBodyLimit = 1 << 20;
  std::string spoolDir;
  // Shared bound on body bytes held in memory; nullptr: MemoryBudget::Process().
  MemoryBudget* bodyBudget = nullptr;
  // A refused request's body up to this size is read and dropped so that
  // the connection can stay open; a larger one closes it.
  size_t drainLimit = 64 * 1024;

  // Open connections at most; 0 takes the open-files limit less a reserve.
  // At the cap the connection idle or waiting for headers the longest is
  // closed to admit a new one.
  size_t maxConnections = 0;

  // Called on a worker once the open connections fall to a quarter of a
  // peak of at least surgeConnections (a flood has passed): the place to
  // hand memory the surge left behind back to the system.
  std::function<void()> afterSurge;
  size_t surgeConnections = 256;

  // Headers every answer carries, added to the answers the server writes
  // itself when a request cannot be read (413, 431, 400), which never reach
  // the middleware (the CORS origin header, so browsers can read them).
  std::vector<std::pair<std::string, std::string>> failureHeaders;

  // Peers whose X-Forwarded-For is believed: reverse proxies the owner
  // names. Connections the tunnel relays (AdoptRelayed) are believed too;
  // any other peer, loopback included, is taken as the visitor itself.
  std::vector<std::string> trustedProxies;
};

// The connection cap that maxConnections = 0 stands for.
size_t DefaultMaxConnections();

class Server {
 public:
  Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the IPv4 address ("" means 0.0.0.0) and port ("0" picks one).
  core::Result<void> Listen(std::string_view host, std::string_view port);
  // The bound port (after Listen).
  uint16_t Port() const;
  // Serves until Shutdown has finished; returns an error if serving failed.
  core::Result<void> Run();
  // A connection for a visitor the tunnel client in this process relays:
  // the server serves one end of a socketpair and answers the other, which
  // the caller owns. No other local program can open such a connection, so
  // its X-Forwarded-For is believed. When the server cannot take it
  // (stopping, full) its end is closed, which the caller reads as the end
  // of the stream.
  core::Result<int> OpenRelayed();
  // Stops accepting, lets requests in flight finish within the grace time,
  // then closes every connection. Safe from any thread; Run then returns.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
