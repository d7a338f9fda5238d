// The tunnel client against an independent tunnel server (tests/peers), with
// the server's HTTP listener as the local end: every transport,
// losing and regaining the server, and the ways a connection must not come
// about.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "connecttunnel/connecttunnel.h"
#include "http/server.h"
#include "logging/logger.h"
#include "support/tunnel_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TestTunnelServer;

// The token the server demands; the wrong-token test swaps in another and checks that it never
// reaches the log.
constexpr const char* kToken = "t0k-e2e-secret";

// /health as the application answers it, on the real listener, plus a large
// answer for the windows.
class LocalServer {
 public:
  // router_ is declared before server_, so it is built first and server_ can be handed a reference
  // to it. Port "0" lets the system pick; Port() reports the choice.
  LocalServer() : router_(makeRouter()), server_(*router_) {
    EXPECT_TRUE(server_.Listen("127.0.0.1", "0"));
    // Run blocks on its own thread until the destructor's Shutdown ends it, so the join can
    // return.
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  ~LocalServer() {
    server_.Shutdown(2s);
    thread_.join();
  }
  int Port() const { return server_.Port(); }
  // 3 * 1024 * 1024 + 17 = 3145745 bytes; /big wraps it in quotes, so its body is two bytes
  // longer.
  static std::string Big() { return std::string(3 * 1024 * 1024 + 17, 'b'); }

 private:
  static std::unique_ptr<http::Router> makeRouter() {
    auto r = std::make_unique<http::Router>();
    r->Get("/health", {http::Quick([](http::Context& c) { return c.RawJSON(200, R"({"status":"ok"})"); })});
    r->Get("/big", {[](http::Context& c) { return c.RawJSON(200, "\"" + Big() + "\""); }});
    return r;
  }
  std::unique_ptr<http::Router> router_;
  http::Server server_;
  std::thread thread_;
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp rewrites the XXXXXX inside tmpl's buffer, so path takes the created directory's
    // name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunnel-client-XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    path = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Short delays, so that losing and regaining the server takes seconds.
connecttunnel::Timings quick() {
  // Fields not named keep their defaults, so heartbeat timing is unchanged unless a test sets it.
  return {.firstBackoff = 300ms, .maxBackoff = 600ms, .statusPoll = 50ms};
}

// Samples every 20 ms; the last check after the deadline catches a change made during the final
// sleep.
bool becomes(const connecttunnel::Handle& h, const std::string& want, std::chrono::milliseconds within = 15s) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (h.Status() == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return h.Status() == want;
}

// The status never reads `unwanted` during `d`.
bool never(const connecttunnel::Handle& h, const std::string& unwanted, std::chrono::milliseconds d) {
  // Sampled every 20 ms, so a state shorter than that between two samples can go unseen.
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (h.Status() == unwanted) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string text(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  // A missing key and a non-string value both give "", so comparing with "" also covers an absent
  // prev_run_id.
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

struct Transport {
  const char* name;
  const char* serverAddr;  // the certificate names both
  const char* seenAs;      // how the server records the connection
};
// seenAs is what Logins() records for each configured transport, and the two names differ for all
// three entries.
const Transport kTransports[] = {
    {"tcp", "localhost", "tls"},
    {"websocket", "127.0.0.1", "websocket+tls"},
    {"wss", "localhost", "tls+websocket"},
};

class TunnelClient : public ::testing::Test {
 protected:
  // Each call reads the server's current port, and Restart keeps the same ports, so a config stays
  // valid across restarts.
  connecttunnel::TunnelConfig config(const Transport& t, const std::string& subdomain) {
    return {.ServerAddr = t.serverAddr,
            .ServerPort = server.ControlPort(),
            .Token = kToken,
            .Subdomain = subdomain,
            .LocalPort = local.Port(),
            .Transport = t.name,
            .CAFile = server.CAFile()};
  }

  // Members are built in declaration order: the directory exists before the server writes its
  // certificate there, and on destruction the server stops before the directory is removed.
  TempDir dir;
  LocalServer local;
  TestTunnelServer server{dir.path, {.token = kToken}};
};

TEST_F(TunnelClient, EveryTransportRelaysLosesAndRegainsTheServer) {
  ASSERT_TRUE(server.Ok());
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    // A distinct subdomain per transport keeps each loop's proxy records apart.
    std::string sub = std::string("e2e-") + t.name;
    auto h = connecttunnel::Start(config(t, sub), quick());
    ASSERT_TRUE(h) << h.error().Text();
    ASSERT_TRUE(becomes(**h, "connected")) << (*h)->Status();

    auto reply = server.Get(sub, "/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    auto logins = server.Logins();
    ASSERT_FALSE(logins.empty());
    const auto& login = logins.back();
    EXPECT_EQ(text(login, "transport"), t.seenAs);
    EXPECT_EQ(text(login.at("metas").as_object(), "wanderkin_tunnel_token"), kToken);
    // A client's first login names no earlier run.
    EXPECT_EQ(text(login, "prev_run_id"), "");
    std::string runId = text(login, "run_id");
    ASSERT_TRUE(server.WaitForProxy(sub));
    auto proxy = server.Proxies().back();
    EXPECT_EQ(text(proxy, "type"), "http");
    EXPECT_EQ(text(proxy, "subdomain"), sub);

    // Stop ends the server process; Restart reuses the same ports, so the unchanged config can
    // reconnect.
    server.Stop();
    EXPECT_TRUE(becomes(**h, "reconnecting")) << (*h)->Status();
    ASSERT_TRUE(server.Restart());
    EXPECT_TRUE(becomes(**h, "connected")) << (*h)->Status();
    // The new login names the old run: the server takes over its proxies.
    auto again = server.Logins();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(text(again.back(), "prev_run_id"), runId);
    EXPECT_EQ(server.Get(sub, "/health").status, 200);

    (*h)->Stop();
    EXPECT_TRUE(becomes(**h, "stopped", 3s)) << (*h)->Status();
    // A fresh server for the next transport, whose Logins start empty because nothing is
    // remembered.
    server.Stop();
    ASSERT_TRUE(server.Restart());
  }
}

TEST_F(TunnelClient, LargeAnswersAndManyVisitorsAtOnce) {
  ASSERT_TRUE(server.Ok());
  auto h = connecttunnel::Start(config(kTransports[0], "busy"), quick());
  ASSERT_TRUE(h);
  ASSERT_TRUE(becomes(**h, "connected"));
  // Beyond every window: it must cross in steps as the server reads.
  auto big = server.Get("busy", "/big");
  EXPECT_EQ(big.status, 200);
  // Two extra bytes for the quotes around the body.
  EXPECT_EQ(big.body.size(), LocalServer::Big().size() + 2);

  std::vector<std::future<int>> visits;
  for (int i = 0; i < 12; ++i) {
    // Twelve visits at once, each waiting on its own future; all must get a 200.
    visits.push_back(std::async(std::launch::async, [&] { return server.Get("busy", "/health").status; }));
  }
  for (auto& v : visits) EXPECT_EQ(v.get(), 200);
}

TEST_F(TunnelClient, AConfiguredDialerOpensTheLocalEnd) {
  ASSERT_TRUE(server.Ok());
  std::atomic<int> dials{0};
  auto cfg = config(kTransports[0], "dialer");
  // Port 1 would fail if used, so the 200s below show that the dialer opened the local end.
  cfg.LocalPort = 1;  // not used: the dialer decides
  int port = local.Port();
  // Captures port by value; on a failed connect the descriptor is closed before Fail is returned.
  cfg.DialLocal = [&dials, port]() -> core::Result<int> {
    ++dials;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return core::Fail("connect failed");
    }
    return fd;
  };
  auto h = connecttunnel::Start(cfg, quick());
  ASSERT_TRUE(h);
  ASSERT_TRUE(becomes(**h, "connected"));
  EXPECT_EQ(server.Get("dialer", "/health").status, 200);
  EXPECT_EQ(server.Get("dialer", "/health").status, 200);
  // At least one dial, not one per visit.
  EXPECT_GE(dials.load(), 1);
}

TEST_F(TunnelClient, AWrongTokenNeverConnectsAndIsNeverLogged) {
  ASSERT_TRUE(server.Ok());
  logging::ScopedCapture capture;
  auto cfg = config(kTransports[0], "wrong");
  cfg.Token = "not-the-token-xyz";
  auto h = connecttunnel::Start(cfg, quick());
  ASSERT_TRUE(h);
  // The refused login keeps it trying: it stays "connecting" and never reaches "connected".
  EXPECT_TRUE(never(**h, "connected", 2s));
  EXPECT_EQ((*h)->Status(), "connecting");
  auto logins = server.Logins();
  // With 300 to 600 ms backoff, two seconds leave room for at least two attempts.
  ASSERT_GE(logins.size(), 2u) << "it keeps trying";
  EXPECT_EQ(text(logins.front(), "state"), "refused");
  EXPECT_TRUE(server.Proxies().empty());
  (*h)->Stop();
  EXPECT_TRUE(becomes(**h, "stopped", 3s));
  bool refusalLogged = false;
  for (const auto& line : capture.Lines()) {
    // Every captured line is checked for the wrong token, not just the first.
    EXPECT_EQ(line.find("not-the-token-xyz"), std::string::npos) << line;
    if (line.find("connecttunnel: login failed") != std::string::npos) refusalLogged = true;
  }
  EXPECT_TRUE(refusalLogged);
}

TEST_F(TunnelClient, AnUntrustedCertificateGetsNoLogin) {
  ASSERT_TRUE(server.Ok());
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    logging::ScopedCapture capture;
    auto cfg = config(t, "untrusted");
    // An empty CAFile leaves the client with the system trust store.
    cfg.CAFile = "";  // the system's trust store does not know the test server
    auto h = connecttunnel::Start(cfg, quick());
    ASSERT_TRUE(h);
    EXPECT_TRUE(never(**h, "connected", 1500ms));
    (*h)->Stop();
    EXPECT_TRUE(becomes(**h, "stopped", 3s));
    bool named = false;
    for (const auto& line : capture.Lines()) named = named || line.find("not trusted") != std::string::npos;
    EXPECT_TRUE(named);
  }
  // The token was never sent: no login reached the server.
  EXPECT_TRUE(server.Logins().empty());
}

// The test server's own certificate (for localhost and 127.0.0.1), served
// from 127.0.0.2: trusted, but naming another address.
TEST_F(TunnelClient, ACertificateForAnotherAddressGetsNoLogin) {
  ASSERT_TRUE(server.Ok());
  namespace asio = boost::asio;
  namespace ssl = asio::ssl;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  ssl::context tls(ssl::context::tls_server);
  tls.use_certificate_chain_file(server.CAFile());
  // The test server keeps its key beside its certificate.
  auto key = std::filesystem::path(server.CAFile()).parent_path() / "tunnel-key.pem";
  tls.use_private_key_file(key.string(), ssl::context::pem);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  std::atomic<int> connections{0};
  std::atomic<size_t> received{0};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          boost::system::error_code ec;
          // redirect_error puts failures in ec instead of throwing; an accept error ends the
          // coroutine.
          tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          ++connections;
          ssl::stream<tcp::socket> stream(std::move(socket), tls);
          // A failed handshake sets ec, so the read loop is skipped and the next connection is
          // accepted.
          co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
          char buf[4096];
          while (!ec) {
            size_t n = co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            // Counts application bytes after a completed handshake only.
            received += n;
          }
        }
      },
      asio::detached);
  std::thread serving([&] { io.run(); });

  logging::ScopedCapture capture;
  auto cfg = config(kTransports[0], "elsewhere");
  cfg.ServerAddr = "127.0.0.2";
  cfg.ServerPort = acceptor.local_endpoint().port();
  auto h = connecttunnel::Start(cfg, quick());
  ASSERT_TRUE(h);
  EXPECT_TRUE(never(**h, "connected", 1500ms));
  (*h)->Stop();
  EXPECT_TRUE(becomes(**h, "stopped", 3s));
  // Stopping the context makes run() return, so the join can finish.
  io.stop();
  serving.join();
  EXPECT_GE(connections.load(), 1) << "the client did reach the server";
  // Zero bytes means the client rejected the handshake before it could send a login.
  EXPECT_EQ(received.load(), 0u) << "and sent it nothing over TLS";
  bool named = false;
  for (const auto& line : capture.Lines()) named = named || line.find("not trusted") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(TunnelClient, AServerThatStopsAnsweringHeartbeatsIsLeft) {
  ASSERT_TRUE(server.Ok());
  auto timings = quick();
  // Heartbeats every 100 ms with a 600 ms limit, so silence is noticed well inside 5 s.
  timings.heartbeat = 100ms;
  timings.heartbeatLimit = 600ms;
  auto h = connecttunnel::Start(config(kTransports[0], "beat"), timings);
  ASSERT_TRUE(h);
  ASSERT_TRUE(becomes(**h, "connected"));
  EXPECT_TRUE(never(**h, "reconnecting", 1s)) << "answered heartbeats keep it up";
  // With Silent the server stops answering Pings, and the client leaves once heartbeatLimit
  // passes.
  server.SetPongs(testsupport::TunnelPongs::Silent);
  EXPECT_TRUE(becomes(**h, "reconnecting", 5s)) << (*h)->Status();
  server.SetPongs(testsupport::TunnelPongs::Answer);
  EXPECT_TRUE(becomes(**h, "connected")) << (*h)->Status();
  auto logins = server.Logins();
  ASSERT_GE(logins.size(), 2u);
  // The first login's pings count proves its heartbeats reached the server before the silence.
  EXPECT_GT(logins.front()["pings"].to_number<int64_t>(), 0);

  server.SetPongs(testsupport::TunnelPongs::Error);
  EXPECT_TRUE(becomes(**h, "reconnecting", 5s)) << "a refused heartbeat ends the session";
}

TEST_F(TunnelClient, ADroppedSessionComesBackUnderItsOldRun) {
  ASSERT_TRUE(server.Ok());
  // kTransports[2] is wss.
  auto h = connecttunnel::Start(config(kTransports[2], "dropped"), quick());
  ASSERT_TRUE(h);
  ASSERT_TRUE(becomes(**h, "connected"));
  std::string runId = text(server.Logins().back(), "run_id");
  // 1: this client's session is the only one.
  EXPECT_EQ(server.Drop(), 1);
  EXPECT_TRUE(becomes(**h, "reconnecting"));
  EXPECT_TRUE(becomes(**h, "connected"));
  EXPECT_EQ(text(server.Logins().back(), "prev_run_id"), runId);
  EXPECT_EQ(server.Get("dropped", "/health").status, 200);
}

}  // namespace
