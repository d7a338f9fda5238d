// The tunnel manager against a scripted hub, with the real tunnel client
// pointed at a closed port on loopback (it never connects; the manager only
// reads its status).
#include "tunnelprovision/tunnelprovision.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "support/hub_test.h"
#include "support/silent_peer.h"

namespace tunnelprovision {
namespace {

using namespace std::chrono_literals;

// Path the scripted hub answers provision requests on; the tests count requests to it to see
// whether, and how often, the manager asked for a tunnel.
constexpr std::string_view kProvisionPath = "/api/tunnel/provision";
// Equals the tunnel_token in provisionAnswer, so the tests can check that the token gets stored
// and that it never shows up in any log line.
constexpr std::string_view kTunnelToken = "tunnel-token-9b2e";

// True only for the tunnel client's running states, and never for "stopped" or the manager's own
// words. A test passes whether the client is still dialling the closed port or retrying it.
bool clientStatus(const std::string& s) { return s == "connecting" || s == "connected" || s == "reconnecting"; }

// What the callback was told, and on which thread.
class Announcements {
 public:
  // The callback captures this, so an Announcements must outlive every manager built with it. It
  // records the URL and the thread before it blocks, so URLs() already shows a call that Hold
  // keeps waiting.
  PublicURLFunc Func() {
    return [this](const std::string& url, std::stop_token) {
      std::unique_lock lock(mu_);
      calls_.push_back(url);
      threads_.push_back(std::this_thread::get_id());
      released_.wait(lock, [this] { return open_; });
    };
  }
  std::vector<std::string> URLs() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // at() throws when fewer than i+1 calls were recorded.
  std::thread::id Thread(size_t i) const {
    std::lock_guard lock(mu_);
    return threads_.at(i);
  }
  // Until Release, every call waits: a callback that takes its time.
  void Hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  // The flag is set under the lock before notifying, so a call that is about to wait either sees
  // open_ or gets woken.
  void Release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  // Open by default: callbacks return at once unless a test calls Hold.
  bool open_ = true;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

class TunnelManager : public testsupport::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // The issued server port and the stored port are both this closed port, so the real client
    // never gets a connection.
    tunnelPort_ = testsupport::SilentPeer::ClosedPort();
  }
  std::unique_ptr<Manager> start() {
    // A 50 ms retry lets several provisioning attempts happen inside one Eventually window.
    return StartManaged(cfg_, db_, announced_.Func(), {.retry = 50ms, .timeout = 2s});
  }
  // A port of 0 makes the answer incomplete for the manager. For example, provisionAnswer(0) sends
  // "server_port":0.
  std::string provisionAnswer(int port, std::string_view publicURL = "https://fam.hub.test") const {
    return R"({"subdomain":"fam","tunnel_token":"tunnel-token-9b2e","server_addr":"127.0.0.1","server_port":)" +
           std::to_string(port) + R"(,"public_url":")" + std::string(publicURL) + R"(","transport":"tcp"})";
  }
  // Writes the connect_* settings that a tunnel stored earlier would leave behind, without
  // connect_transport. The subdomain "old" lets a test see that no new answer was stored.
  void storeTunnel(std::string_view publicURL) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"connect_subdomain", "old"},
                              {"connect_token", std::string(kTunnelToken)},
                              {"connect_server_addr", "127.0.0.1"},
                              {"connect_server_port", std::to_string(tunnelPort_)},
                              {"connect_public_url", std::string(publicURL)}}) {
      // A failed ASSERT only returns from this helper; the calling test goes on, already marked
      // failed.
      ASSERT_TRUE(config::SaveSetting(db_, key, value));
    }
  }
  // Provision requests the scripted hub has received so far, including ones that are still being
  // answered.
  size_t provisions() { return hub_.Received(std::string(kProvisionPath)).size(); }

  Announcements announced_;
  uint16_t tunnelPort_ = 0;
};

TEST_P(TunnelManager, AnIssuedTunnelIsStoredStartedAndAnnouncedOnceOnItsOwnTask) {
  Bind();
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  // Held before the manager starts, so the checks below run while the callback is still blocked.
  // This shows that the manager's getters do not wait for it.
  announced_.Hold();
  auto manager = start();
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 1; }));
  // The callback is still running: the manager does not wait for it.
  EXPECT_EQ(manager->PublicURL(), "https://fam.hub.test");
  EXPECT_TRUE(clientStatus(manager->Status())) << manager->Status();
  // The callback ran on a thread other than the test's.
  EXPECT_NE(announced_.Thread(0), std::this_thread::get_id());
  // Must come before the manager is destroyed: its destructor waits for running callbacks and
  // would otherwise hang.
  announced_.Release();

  // With a 50 ms retry, a loop that kept going would have sent about six more requests.
  std::this_thread::sleep_for(300ms);  // six retry periods
  EXPECT_EQ(provisions(), 1u) << "the loop ends once the tunnel runs";
  EXPECT_EQ(announced_.URLs(), std::vector<std::string>{"https://fam.hub.test"});
  auto sent = hub_.Received(std::string(kProvisionPath));
  // The provision request carries the backend token as a bearer token.
  EXPECT_EQ(sent[0].at("headers").at("authorization").as_string(), "Bearer " + std::string(kBackendToken));

  EXPECT_EQ(Setting("connect_subdomain"), "fam");
  EXPECT_EQ(Setting("connect_token"), kTunnelToken);
  EXPECT_EQ(Setting("connect_server_addr"), "127.0.0.1");
  EXPECT_EQ(Setting("connect_server_port"), std::to_string(tunnelPort_));
  EXPECT_EQ(Setting("connect_transport"), "tcp");
  EXPECT_EQ(Setting("connect_public_url"), "https://fam.hub.test");
  auto issued = Logged("tunnelprovision: connect tunnel issued");
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0]["public_url"], "https://fam.hub.test");
  EXPECT_EQ(issued[0]["subdomain"], "fam");
  EXPECT_EQ(Logged("tunnelprovision: connect tunnel client started").size(), 1u);
  // Neither the issued tunnel token nor the backend token may appear in any log field.
  ExpectNoneLogged({kTunnelToken, kBackendToken});

  manager->Stop();
  // With the client stopped, the status falls back to "unconfigured".
  EXPECT_EQ(manager->Status(), "unconfigured");
  EXPECT_EQ(manager->PublicURL(), "https://fam.hub.test") << "the URLs stay";
}

// No Bind before start, so the loop has to keep waiting and notice the binding later.
TEST_P(TunnelManager, WaitsForTheBindingWithoutAskingTheHub) {
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  auto manager = start();
  // 200 ms is four retry periods, and still no request.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(manager->Status(), "unconfigured");
  EXPECT_EQ(provisions(), 0u);
  Bind();
  EXPECT_TRUE(Eventually([&] { return manager->PublicURL() == "https://fam.hub.test"; })) << "no restart needed";
}

TEST_P(TunnelManager, ABindingProvisionsAtOnce) {
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  // With an hour between tries, only ProvisionNow can bring the URL in within Eventually's window.
  auto manager = StartManaged(cfg_, db_, announced_.Func(), {.retry = std::chrono::hours(1), .timeout = 2s});
  std::this_thread::sleep_for(100ms);
  Bind();
  manager->ProvisionNow();
  EXPECT_TRUE(Eventually([&] { return manager->PublicURL() == "https://fam.hub.test"; })) << "not an hour later";
  // A tunnel already runs, so this call must not cause a second request.
  manager->ProvisionNow();  // a tunnel runs: nothing more is asked
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(provisions(), 1u);
}

TEST_P(TunnelManager, AFailedProvisionFallsBackToTheStoredTunnel) {
  Bind();
  storeTunnel("https://old.hub.test");
  // A 503 answer, while a tunnel stored earlier exists.
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .status = 503});
  auto manager = start();
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 1; }));
  EXPECT_EQ(announced_.URLs()[0], "https://old.hub.test");
  EXPECT_EQ(manager->PublicURL(), "https://old.hub.test");
  EXPECT_TRUE(clientStatus(manager->Status())) << manager->Status();
  auto fallback = Logged("tunnelprovision: provision failed, falling back to the stored tunnel config");
  ASSERT_EQ(fallback.size(), 1u);
  // The test expects the logged error to be hub::kNoTunnelConfigured rather than the status text.
  EXPECT_EQ(fallback[0]["error"].as_string(), hub::kNoTunnelConfigured);
  EXPECT_EQ(Setting("connect_subdomain"), "old") << "nothing new is stored";
}

TEST_P(TunnelManager, WithoutAStoredTunnelAFailureIsRetried) {
  Bind();
  // An error ending in '*' is matched as a prefix. For example, "cannot decode answer: *" accepts
  // any error that starts with "cannot decode answer: ".
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"hub failing", 500, "", "unexpected status 500"},
      {"port 0", 200, provisionAnswer(0), "provision response missing required fields"},
      {"not JSON", 200, "<html>", "cannot decode answer: *"},
  };
  for (const auto& c : cases) {
    // The previous case's manager was destroyed at the end of its iteration; clearing the hub and
    // the logs keeps its requests and warnings out of this case's counts.
    hub_.Reset();
    logs_.Clear();
    hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .status = c.status, .body = c.body});
    auto manager = start();
    // Two requests show that the failure was retried rather than given up on.
    ASSERT_TRUE(Eventually([&] { return provisions() >= 2; })) << c.name << ": retried";
    EXPECT_EQ(manager->Status(), "unconfigured") << c.name;
    auto failed = Logged("tunnelprovision: provision failed, starting up normally (LAN access still works), retrying later");
    ASSERT_FALSE(failed.empty()) << c.name;
    std::string error(failed[0]["error"].as_string());
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_TRUE(announced_.URLs().empty()) << c.name;
  }
}

TEST_P(TunnelManager, ACustomURLReplacesTheBuiltInTunnel) {
  Bind();
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  // Stored before start, so StartManaged announces the custom URL and starts no loop.
  ASSERT_TRUE(config::SaveSetting(db_, "connect_custom_url", "https://home.example"));
  auto manager = start();
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 1; }));
  EXPECT_EQ(announced_.URLs()[0], "https://home.example");
  EXPECT_EQ(manager->Status(), "custom");
  EXPECT_EQ(manager->PublicURL(), "https://home.example");
  EXPECT_EQ(manager->CustomURL(), "https://home.example");
  EXPECT_EQ(Logged("tunnelprovision: custom URL configured, skipping the built-in tunnel").size(), 1u);
  // Two retry periods with no request confirm that no loop runs.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(provisions(), 0u);

  // Cleared with no loop started: provisioning begins.
  ASSERT_TRUE(manager->SetCustomURL(""));
  // After clearing, the next announcement is the issued tunnel's URL.
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 2; }));
  EXPECT_EQ(announced_.URLs()[1], "https://fam.hub.test");
  EXPECT_TRUE(clientStatus(manager->Status())) << manager->Status();
  EXPECT_EQ(Setting("connect_custom_url"), "");

  // Set while the tunnel runs: the tunnel stops, the custom URL is announced.
  ASSERT_TRUE(manager->SetCustomURL("https://other.example"));
  // The status and the URL change before SetCustomURL returns; the announcement follows on its own
  // task.
  EXPECT_EQ(manager->Status(), "custom");
  EXPECT_EQ(manager->PublicURL(), "https://other.example");
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 3; }));
  EXPECT_EQ(announced_.URLs()[2], "https://other.example");
  EXPECT_EQ(Setting("connect_custom_url"), "https://other.example");

  // Setting it ended the loop for good, so clearing it provisions afresh.
  ASSERT_TRUE(manager->SetCustomURL(""));
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 4; }));
  EXPECT_EQ(announced_.URLs()[3], "https://fam.hub.test");
  // One request for each loop started after a clear: two in all.
  EXPECT_EQ(provisions(), 2u);
}

// Clearing a custom URL that was never set still stops the running tunnel, and it does not
// provision again.
TEST_P(TunnelManager, ClearingAnEmptyCustomURLStopsTheRunningTunnel) {
  Bind();
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  auto manager = start();
  ASSERT_TRUE(Eventually([&] { return announced_.URLs().size() == 1; }));
  ASSERT_TRUE(manager->SetCustomURL(""));
  EXPECT_EQ(manager->Status(), "unconfigured");
  std::this_thread::sleep_for(100ms);
  // Only the first request is seen, even after two more retry periods.
  EXPECT_EQ(provisions(), 1u);
}

// The disabled switch wins over the stored custom URL.
TEST_P(TunnelManager, DisabledOrWithABadPortNothingIsAsked) {
  Bind();
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_)});
  ASSERT_TRUE(config::SaveSetting(db_, "connect_custom_url", "https://home.example"));
  cfg_.DisableTunnel = true;
  auto disabled = start();
  EXPECT_EQ(disabled->Status(), "disabled");
  EXPECT_EQ(Logged("tunnelprovision: WANDERKIN_DISABLE_TUNNEL=1, skipping the official connect tunnel").size(), 1u);

  cfg_.DisableTunnel = false;
  // Cleared so that the second manager gets past the custom-URL check and reaches the port check.
  ASSERT_TRUE(config::SaveSetting(db_, "connect_custom_url", ""));
  // Not a number, so the manager cannot start a tunnel towards a local port.
  cfg_.Port = "abc";
  auto badPort = start();
  std::this_thread::sleep_for(200ms);
  auto gaveUp = Logged("tunnelprovision: cfg.Port is not a valid positive integer, giving up on connect tunnel");
  // Over four retry periods, only one warning is logged: the manager gives up instead of retrying.
  ASSERT_EQ(gaveUp.size(), 1u) << "one warning, then no more attempts";
  EXPECT_EQ(gaveUp[0]["port"], "abc");
  EXPECT_EQ(badPort->Status(), "unconfigured");
  EXPECT_EQ(provisions(), 0u);
  EXPECT_TRUE(announced_.URLs().empty());
}

TEST_P(TunnelManager, StoppingDoesNotWaitForASlowHub) {
  Bind();
  // The answer would take 20 s, below the 30 s timeout, so only a stop can end the request early.
  hub_.Answer({.method = "POST", .path = std::string(kProvisionPath), .body = provisionAnswer(tunnelPort_),
               .delayMs = 20000});
  auto manager = StartManaged(cfg_, db_, announced_.Func(), {.retry = 50ms, .timeout = 30s});
  ASSERT_TRUE(Eventually([&] { return provisions() == 1; }));
  auto began = std::chrono::steady_clock::now();
  // The destructor stops the loop and waits for it; finishing well under the hub's delay shows
  // that the stop cuts the request short.
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(announced_.URLs().empty());
  // A request ended by the stop is not logged as a failed provision.
  EXPECT_TRUE(Logged("tunnelprovision: provision failed, starting up normally (LAN access still works), retrying later")
                  .empty())
      << "a stop is no failure";
}

// Each test runs once for each database engine.
INSTANTIATE_TEST_SUITE_P(Engines, TunnelManager, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace tunnelprovision
