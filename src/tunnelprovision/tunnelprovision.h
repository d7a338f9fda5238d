// Remote access: once the installation is bound, the hub issues a tunnel
// (a public URL on a subdomain, the tunnel server and a token), which is
// stored and run by the tunnel client towards the local listener. Until
// then a loop retries every 30 seconds; when the hub fails, a tunnel stored
// earlier is used. The owner may set a custom URL of his own instead, which
// keeps the built-in tunnel off. Every public URL that becomes known is
// handed to a callback on a task of its own (the owner offer is published
// from there). WANDERKIN_DISABLE_TUNNEL switches the built-in tunnel off.
//
//   auto manager = tunnelprovision::StartManaged(cfg, db, [&](const std::string& url, std::stop_token stop) { ... });
//   manager->Status();          // "disabled", "custom", "unconfigured", or the client's own word
//   manager->SetCustomURL("https://home.example");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "connecttunnel/connecttunnel.h"
#include "core/error.h"
#include "database/database.h"
#include "hub/hub.h"
#include "service/tasks.h"

namespace tunnelprovision {

// Told each public URL as it becomes known; `stop` asks it to end early.
using PublicURLFunc = std::function<void(const std::string& url, std::stop_token stop)>;

struct Options {
  std::chrono::milliseconds retry{30000};  // between provisioning attempts
  std::chrono::milliseconds timeout = hub::kTimeout;
  connecttunnel::Timings tunnel;  // of the tunnel client
  // Where the client hands each relayed visitor (TunnelConfig::DialLocal);
  // unset: TCP to the local port.
  std::function<core::Result<int>()> dialLocal;
};

class Manager {
 public:
  Manager(const config::Config& cfg, database::Db db, PublicURLFunc onPublicURL, Options options);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Stops, then waits for the loop and the callbacks still running.
  ~Manager();

  // "disabled", "custom", "unconfigured" (no tunnel client running), or the
  // client's "connecting", "connected", "reconnecting", "stopped".
  std::string Status() const;
  // The custom URL when set, else the built-in tunnel's, else "".
  std::string PublicURL() const;
  std::string CustomURL() const;
  // Stores and applies a custom URL: it stops the built-in tunnel and its
  // loop; "" goes back to the built-in tunnel (provisioning again only when
  // no loop was started since a custom URL was set). A failed save changes
  // nothing.
  core::Result<void> SetCustomURL(std::string url);
  // Stops the provisioning loop and the tunnel client; the URLs stay.
  void Stop();
  // Provisions now rather than at the loop's next try, when the loop is
  // waiting for one (the installation has just been bound).
  void ProvisionNow();

 private:
  friend std::unique_ptr<Manager> StartManaged(const config::Config&, database::Db, PublicURLFunc, Options);
  struct Issued {
    std::string publicURL, serverAddr, token, subdomain, transport;
    int serverPort = 0;
  };

  void startLoop();
  void run(std::stop_token stop);
  bool tryEnsure(std::stop_token stop);
  bool startTunnel(const Issued& tunnel, int localPort, std::stop_token stop);
  void notifyPublicURL(const std::string& url);
  core::Result<void> persist(const hub::Tunnel& t);
  std::optional<Issued> storedConfig() const;

  const config::Config& cfg_;
  database::Db db_;
  PublicURLFunc onPublicURL_;
  Options options_;
  bool disabled_ = false;  // fixed before the manager is shared

  mutable std::mutex mu_;
  std::shared_ptr<connecttunnel::Handle> handle_;  // under mu_
  std::string publicURL_;                          // under mu_
  std::string customURL_;                          // under mu_
  std::optional<std::stop_source> cancel_;         // under mu_: the provisioning loop's

  service::Tasks tasks_;  // last: the loop and the callbacks end before the rest goes
};

// Builds the manager and starts what the settings call for: nothing when
// disabled, the callback with a stored custom URL, else the provisioning loop.
std::unique_ptr<Manager> StartManaged(const config::Config& cfg, database::Db db, PublicURLFunc onPublicURL,
                                      Options options = {});

}  // namespace tunnelprovision
