/*
 * Tests that validation checks settings in order and produces exact messages. It also runs the
 * client against a loopback port with no listener and against a listener that never accepts. Those
 * runs check the status strings, that Stop and destruction return promptly, and that failures are
 * logged once and never show the token. Status checks poll rather than read once, because the
 * status is refreshed on a timer.
 */
#include "connecttunnel/connecttunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "logging/logger.h"

namespace connecttunnel {
namespace {

using namespace std::chrono_literals;

// The baseline that each case changes one field of; it passes Validate.
TunnelConfig valid() {
  return {.ServerAddr = "127.0.0.1", .ServerPort = 7000, .Token = "tok", .Subdomain = "abc", .LocalPort = 9088};
}

TEST(ConnectTunnel, ValidateChecksInOrderAndTheFirstFailureWins) {
  struct Case {
    const char* name;
    TunnelConfig cfg;
    const char* error;  // nullptr: accepted
  };
  auto with = [](auto change) {
    TunnelConfig c = valid();
    change(c);
    return c;
  };
  // The "everything missing" case also has a bad Transport, showing that ServerAddr is checked
  // first.
  std::vector<Case> cases = {
      {"valid", valid(), nullptr},
      {"everything missing", TunnelConfig{.Transport = "udp"}, "connecttunnel: ServerAddr is required"},
      {"no server", with([](auto& c) { c.ServerAddr = ""; }), "connecttunnel: ServerAddr is required"},
      {"port 0", with([](auto& c) { c.ServerPort = 0; }), "connecttunnel: ServerPort must be positive"},
      {"negative port", with([](auto& c) { c.ServerPort = -1; }), "connecttunnel: ServerPort must be positive"},
      {"no token, no subdomain",
       with([](auto& c) {
         // With both empty, Token is checked before Subdomain, so its message wins.
         c.Token = "";
         c.Subdomain = "";
       }),
       "connecttunnel: Token is required"},
      {"no subdomain", with([](auto& c) { c.Subdomain = ""; }), "connecttunnel: Subdomain is required"},
      {"no local port", with([](auto& c) { c.LocalPort = 0; }), "connecttunnel: LocalPort must be positive"},
      {"udp", with([](auto& c) { c.Transport = "udp"; }),
       R"(connecttunnel: unsupported Transport "udp" (want "tcp" or "wss"))"},
      {"quoted", with([](auto& c) { c.Transport = "a\"b\\\n\x01"; }),
       R"(connecttunnel: unsupported Transport "a\"b\\\n\x01" (want "tcp" or "wss"))"},
      {"case matters", with([](auto& c) { c.Transport = "TCP"; }),
       R"(connecttunnel: unsupported Transport "TCP" (want "tcp" or "wss"))"},
      {"tcp", with([](auto& c) { c.Transport = "tcp"; }), nullptr},
      {"wss", with([](auto& c) { c.Transport = "wss"; }), nullptr},
      {"websocket", with([](auto& c) { c.Transport = "websocket"; }), nullptr},
  };
  // Accepted cases print any unexpected error; refused ones must give the exact text.
  for (const auto& c : cases) {
    auto r = Validate(c.cfg);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
  }
}

TEST(ConnectTunnel, StartRefusesWhatValidateRefusesAndRunsNothing) {
  TunnelConfig cfg = valid();
  cfg.ServerPort = 0;
  auto h = Start(cfg);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Text(), "connecttunnel: ServerPort must be positive");
}

// A loopback port with nothing listening.
int closedPort() {
  // Binding port 0 lets the kernel pick a free port; reading it back and closing the socket leaves
  // a port that refuses connections.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A loopback listener that never accepts: connections wait in its backlog
// and hear nothing, so a TLS handshake hangs.
struct SilentListener {
  // listen() with a backlog of 16 completes TCP handshakes in the kernel, so the client connects
  // but never gets a reply.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

// Polls every 10 ms until the limit and checks once more at the end, so a status set just at the
// deadline still counts.
bool settlesOn(const Handle& h, const std::string& want, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (h.Status() == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return h.Status() == want;
}

TEST(ConnectTunnel, AnUnreachableServerReadsConnectingUntilStopped) {
  logging::ScopedCapture capture;
  TunnelConfig cfg = valid();
  cfg.Token = "secret-tunnel-token";
  cfg.ServerPort = closedPort();
  // A short backoff (20 ms, capped at 50 ms) and a 10 ms status poll fit many attempts into the
  // test.
  auto h = Start(cfg, Timings{.firstBackoff = 20ms, .maxBackoff = 50ms, .statusPoll = 10ms});
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ((*h)->Status(), "connecting");
  // With delays of about 20, 40, then 50 ms, 300 ms holds several dials; the phase never leaves
  // kNone, so the status stays connecting.
  std::this_thread::sleep_for(300ms);  // several failed attempts
  EXPECT_EQ((*h)->Status(), "connecting");
  auto before = std::chrono::steady_clock::now();
  (*h)->Stop();
  // Stop only sets a flag and posts, so it must return well within 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_TRUE(settlesOn(**h, "stopped", 2s)) << (*h)->Status();
  (*h)->Stop();  // again: harmless
  EXPECT_EQ((*h)->Status(), "stopped");

  // The failure is logged once, not on every attempt, and names no secret.
  int warned = 0;
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.find("secret-tunnel-token"), std::string::npos) << line;
    if (line.find("connecttunnel: cannot reach the tunnel server") != std::string::npos) ++warned;
  }
  // Exactly one warning, even though each attempt failed the same way.
  EXPECT_EQ(warned, 1);
}

TEST(ConnectTunnel, StopEndsAConnectionAttemptThatHangs) {
  SilentListener silent;
  TunnelConfig cfg = valid();
  cfg.ServerPort = silent.port;
  for (const char* transport : {"tcp", "websocket", "wss"}) {
    cfg.Transport = transport;
    // Without Stop the hung handshake would wait out the default 10 s limit; settling within 1 s
    // shows that Stop cuts the dial short.
    auto h = Start(cfg);  // the default limits: 10 s for the handshake
    ASSERT_TRUE(h);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ((*h)->Status(), "connecting") << transport;
    (*h)->Stop();
    EXPECT_TRUE(settlesOn(**h, "stopped", 1s)) << transport << ": " << (*h)->Status();
  }
}

TEST(ConnectTunnel, DroppingTheHandleEndsItsThreadPromptly) {
  SilentListener silent;
  TunnelConfig cfg = valid();
  cfg.ServerPort = silent.port;
  // Setting DialLocal makes runClient create its dial pool thread, which destruction must also
  // join.
  cfg.DialLocal = [] { return core::Result<int>(core::Fail("unused")); };
  auto h = Start(cfg);
  ASSERT_TRUE(h);
  std::this_thread::sleep_for(50ms);
  auto before = std::chrono::steady_clock::now();
  // Destroying the last handle runs Stop and joins the thread.
  h->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace connecttunnel
