// The test tunnel server's wrapper: what the tunnel client's tests lean on
// without a client (the protocol itself is checked by
// tests/peers/tunnel_server_selftest.js).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/tunnel_server.h"

namespace {

// Reads the whole file; a missing file gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TestTunnelServer, AnswersVisitorsAndRestartsOnItsPorts) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunnel-server-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path dir = tmpl;
  {
    // A short workConnWait keeps any visit that waits for a work connection brief.
    testsupport::TestTunnelServer server(dir, {.token = "t0k", .workConnWait = std::chrono::milliseconds(200)});
    ASSERT_TRUE(server.Ok());
    EXPECT_NE(server.ControlPort(), server.VisitorPort());
    EXPECT_NE(slurp(server.CAFile()).find("BEGIN CERTIFICATE"), std::string::npos);
    // No proxy is registered yet, so a visit gets 404.
    EXPECT_EQ(server.Get("nobody", "/").status, 404);
    EXPECT_TRUE(server.Logins().empty());
    EXPECT_TRUE(server.Proxies().empty());
    // No sessions exist, so Drop cuts nothing.
    EXPECT_EQ(server.Drop(), 0);
    server.SetPongs(testsupport::TunnelPongs::Silent);
    // No proxy will ever come, so the 100 ms wait times out and returns false.
    EXPECT_FALSE(server.WaitForProxy("nobody", "running", std::chrono::milliseconds(100)));
    EXPECT_EQ(server.RemoteAddr("abc"), "abc.tunnel.test:" + std::to_string(server.VisitorPort()));

    int control = server.ControlPort(), visitor = server.VisitorPort();
    std::string cert = slurp(server.CAFile());
    server.Stop();
    // With the process stopped, nothing answers on the visitor port and the status is 0.
    EXPECT_EQ(server.Get("nobody", "/").status, 0);
    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(server.ControlPort(), control);
    EXPECT_EQ(server.VisitorPort(), visitor);
    EXPECT_EQ(slurp(server.CAFile()), cert) << "a client trusting the first certificate trusts the restarted server";
    EXPECT_EQ(server.Get("nobody", "/").status, 404);
  }
  // Runs after the scope above has destroyed the server, so the files are no longer in use.
  std::filesystem::remove_all(dir);
}

}  // namespace
