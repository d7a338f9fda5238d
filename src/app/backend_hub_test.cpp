// startBackend's hub tasks against a scripted hub and a real tunnel server:
// binding at start with the display name, the tunnel provisioned and
// reached from outside, the owner offer published, the tunnel server lost
// and regained, the stored tunnel when the hub fails, and a shutdown that
// does not wait for a hub that hangs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/json/parse.hpp>

#include "app/backend.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "support/scripted_service.h"
#include "support/http_client.h"
#include "support/tunnel_server.h"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

// Polls f every 10 ms and returns true as soon as it holds. It returns false once the deadline
// passes, and f is checked again before each deadline test.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds within = 10s) {
  for (auto end = std::chrono::steady_clock::now() + within; !f();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class BackendHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.Ok());
    // Gives each process its own folder, and removes what an earlier run may have left there.
    dir_ = fs::temp_directory_path() / ("wk-backend-hub-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    port_ = testsupport::FreePort();
    // Clears variables that would skip binding, disable the tunnel, or pick other storage and
    // credentials. That way startBackend sees only what each test sets.
    for (const char* name : {"DATABASE_URL", "WANDERKIN_SKIP_IDENTITY_BIND", "WANDERKIN_DISABLE_TUNNEL", "S3_ACCESS_KEY",
                             "PUBLIC_APP_URL", "JWT_SECRET", "ADMIN_EMAIL", "ADMIN_PASSWORD", "TUNNEL_CA_FILE"}) {
      ::unsetenv(name);
    }
    ::setenv("DATA_DIR", dir_.c_str(), 1);
    ::setenv("PORT", std::to_string(port_).c_str(), 1);
    ::setenv("BIND_ADDR", "127.0.0.1", 1);
    ::setenv("HUB_URL", hub_.BaseURL().c_str(), 1);
    ::setenv("WORKSPACE_NAME", "Family", 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<BackendCore> start() {
    // Records the fatal text as a test failure instead of ending the test process with the default
    // dialog.
    auto core = startBackend([](const std::string& text) { ADD_FAILURE() << "fatal: " << text; });
    EXPECT_TRUE(core) << core.error().Text();
    return core ? std::move(*core) : nullptr;
  }
  bool logged(std::string_view msg) { return !logging::WithMsg(logs_, msg).empty(); }

  logging::ScopedCapture logs_;
  testsupport::ScriptedService hub_;
  fs::path dir_;
  uint16_t port_ = 0;
};

TEST_F(BackendHub, ShutdownDoesNotWaitForAHubThatHangs) {
  // Both hub calls answer only after 30 s, well beyond the 10 s the shutdown below is given.
  hub_.Answer({.method = "POST", .path = "/api/device-auth/start", .body = "{}", .delayMs = 30000});
  hub_.Answer({.path = "/download/version.json", .body = R"({"version":"9.9.9"})", .delayMs = 30000});
  auto core = start();
  ASSERT_TRUE(core);
  // Waits until both calls are in flight, so the shutdown has to interrupt them.
  ASSERT_TRUE(eventually([&] { return hub_.Received().size() == 2; })) << "binding and the update check call out";
  auto began = std::chrono::steady_clock::now();
  core->Shutdown(1s);
  core.reset();
  // Under 10 s means neither hung call was waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(logged("identitybind: binding failed, starting up normally (connect tunnel service unaffected)"))
      << "a stop is no failure";
}

TEST_F(BackendHub, AFreshServerBindsAndIsReachedThroughItsTunnel) {
  fs::create_directories(dir_ / "tunnel");
  testsupport::TestTunnelServer tunnels(dir_ / "tunnel", {.token = "tt-1"});
  ASSERT_TRUE(tunnels.Ok());
  ::setenv("TUNNEL_CA_FILE", tunnels.CAFile().c_str(), 1);
  // The scripted binding: start, a poll that reports bound with the backend token, a provision
  // that points at the local tunnel server's control port, and an accepted offer.
  hub_.Answer({.method = "POST",
               .path = "/api/device-auth/start",
               .body = R"({"device_code":"device-code-1","user_code":"ABCD","verification_uri":"https://hub.test/d","expires_in":60,"interval":0})"});
  hub_.Answer({.method = "POST",
               .path = "/api/device-auth/poll",
               .body = R"({"status":"bound","owner_email":"owner@example.test","backend_token":"bt-1"})"});
  hub_.Answer({.method = "POST",
               .path = "/api/tunnel/provision",
               .body = R"({"subdomain":"fam","tunnel_token":"tt-1","server_addr":"127.0.0.1","server_port":)" +
                       std::to_string(tunnels.ControlPort()) +
                       R"(,"public_url":"https://fam.hub.test","transport":"tcp"})"});
  hub_.Answer({.method = "POST", .path = "/api/backends/pairing-offer", .body = "{}"});

  auto core = start();
  ASSERT_TRUE(core);
  ASSERT_TRUE(eventually([&] { return logged("identitybind: bound owner@example.test"); }));
  // The binding request carries WORKSPACE_NAME as the device name.
  EXPECT_EQ(json::parse(hub_.Received("/api/device-auth/start").at(0).at("body").as_string()).at("name"), "Family")
      << "the workspace name";
  // Provisioned as soon as it was bound, then reachable from outside.
  ASSERT_TRUE(eventually([&] { return core->tunnel->Status() == "connected"; }, 20s)) << core->tunnel->Status();
  ASSERT_TRUE(tunnels.WaitForProxy("fam"));
  auto health = tunnels.Get("fam", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  // The tunnel client logs in with the token the hub handed out.
  EXPECT_EQ(tunnels.Logins().back().at("metas").at("wanderkin_tunnel_token"), "tt-1");

  // The visitor came on a relayed connection, so the tunnel server's
  // X-Forwarded-For names it (a plain local peer would not be believed).
  bool named = false;
  for (const auto& r : logging::WithMsg(logs_, "request")) {
    // The last /health record decides the result, and its client IP must be the forwarded loopback
    // address.
    if (r.at("path") == "/health") named = r.at("ip") == "127.0.0.1";
  }
  EXPECT_TRUE(named);

  ASSERT_TRUE(eventually([&] { return logged("ownerinvite: owner offer published"); }));
  auto offers = hub_.Received("/api/backends/pairing-offer");
  ASSERT_EQ(offers.size(), 1u);
  // The offer is authorised with the backend token from the poll answer.
  EXPECT_EQ(offers[0].at("headers").at("authorization").as_string(), "Bearer bt-1");
  auto offer = json::parse(offers[0].at("body").as_string()).at("offer");
  EXPECT_EQ(offer.at("base_url"), "https://fam.hub.test");
  EXPECT_EQ(offer.at("name"), "Family");

  // The tunnel server goes away and comes back.
  tunnels.Stop();
  // Stopping the tunnel server must move the manager out of connected.
  EXPECT_TRUE(eventually([&] { return core->tunnel->Status() == "reconnecting"; }, 20s)) << core->tunnel->Status();
  ASSERT_TRUE(tunnels.Restart());
  EXPECT_TRUE(eventually([&] { return core->tunnel->Status() == "connected"; }, 40s)) << core->tunnel->Status();
  ASSERT_TRUE(tunnels.WaitForProxy("fam"));
  EXPECT_EQ(tunnels.Get("fam", "/health").status, 200);

  core->Shutdown(1s);
  core.reset();
  // No log line may contain either token or the device code, including lines written during
  // shutdown.
  for (const auto& line : logs_.Lines()) {
    for (std::string_view secret : {"bt-1", "tt-1", "device-code-1"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(BackendHub, ABoundServerUsesTheTunnelStoredWhenTheHubFails) {
  fs::create_directories(dir_ / "tunnel");
  testsupport::TestTunnelServer tunnels(dir_ / "tunnel", {.token = "tt-2"});
  ASSERT_TRUE(tunnels.Ok());
  ::setenv("TUNNEL_CA_FILE", tunnels.CAFile().c_str(), 1);
  hub_.Answer({.method = "POST",
               .path = "/api/tunnel/provision",
               .body = R"({"subdomain":"kin","tunnel_token":"tt-2","server_addr":"127.0.0.1","server_port":)" +
                       std::to_string(tunnels.ControlPort()) + R"(,"public_url":"https://kin.hub.test"})"});
  hub_.Answer({.method = "POST", .path = "/api/backends/pairing-offer", .body = "{}"});
  hub_.Answer({.method = "POST",
               .path = "/api/device-auth/start",
               .body = R"({"device_code":"d","user_code":"U","verification_uri":"https://hub.test/d","expires_in":60,"interval":0})"});
  hub_.Answer({.method = "POST", .path = "/api/device-auth/poll",
               .body = R"({"status":"bound","owner_email":"o@example.test","backend_token":"bt-2"})"});
  {
    auto core = start();
    ASSERT_TRUE(core);
    ASSERT_TRUE(eventually([&] { return core->tunnel->Status() == "connected"; }, 20s));
  }
  // Next start: the hub is down, the stored tunnel still answers.
  hub_.Reset();
  // After Reset the hub knows only a failing provision route, so the second start can use only
  // what the first start stored.
  hub_.Answer({.method = "POST", .path = "/api/tunnel/provision", .status = 503, .body = "{}"});
  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_TRUE(eventually([&] { return core->tunnel->Status() == "connected"; }, 20s)) << core->tunnel->Status();
  EXPECT_TRUE(logged("tunnelprovision: provision failed, falling back to the stored tunnel config"));
  EXPECT_EQ(tunnels.Get("kin", "/health").status, 200);
  // A server already bound does not start device authorisation again.
  EXPECT_TRUE(hub_.Received("/api/device-auth/start").empty()) << "bound already";
}

}  // namespace
}  // namespace app
