// The installed program as a user runs it: start, serve, log, stop on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "database/database.h"
#include "database/testing.h"
#include "support/http_client.h"
#include "crypto/primitives.h"
#include "tokens/jwt.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  std::string out;  // standard output and error file
};

Child spawnBackend(const fs::path& dir, std::vector<std::string> env, std::vector<std::string> args = {}) {
  Child c;
  c.out = (dir / "console.txt").string();
  std::vector<std::string> argv = {BACKEND_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // A clean environment, so the developer's own settings do not leak in.
  env.push_back("HOME=" + dir.string());
  env.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn(&c.pid, BACKEND_BINARY, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  return c;
}

int waitExit(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls /health until the server answers 200 or about five seconds pass.
bool waitHealthy(uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (testsupport::Request(port, "GET", "/health").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first pairing link a console shows after `from`; "" when none comes
// within about five seconds.
std::string waitForLink(const fs::path& console, size_t from = 0) {
  for (int i = 0; i < 100; ++i) {
    std::string text = slurp(console);
    if (auto at = text.find("/pair#offer2=", from); at != std::string::npos) {
      size_t start = text.rfind("http", at);
      size_t end = text.find_first_of(" \n", at);
      if (start != std::string::npos && end != std::string::npos) return text.substr(start, end - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The offer inside a pairing link.
boost::json::object offerOf(const std::string& link) {
  auto at = link.find("#offer2=");
  if (at == std::string::npos) return {};
  auto decoded = crypto::Base64URLDecode(std::string_view(link).substr(at + 8));
  if (!decoded) return {};
  return boost::json::parse(*decoded).as_object();
}

testsupport::HttpReply pairAt(uint16_t port, const boost::json::object& offer, char key) {
  boost::json::object body{{"code", offer.at("code")}, {"idempotency_key", std::string(64, key)},
                           {"device_name", "Browser"}};
  return testsupport::Request(port, "POST", "/api/pair", {{"Content-Type", "application/json"}},
                              boost::json::serialize(body));
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wk-process-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Process, ServesLogsAndStopsCleanlyOnSignal) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  auto child = spawnBackend(dir_, {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()});
  testsupport::HttpReply reply;
  for (int i = 0; i < 100 && reply.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = testsupport::Request(port, "GET", "/health");
  }
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status":"ok"})");

  for (int sig : {SIGTERM}) kill(child.pid, sig);
  EXPECT_EQ(waitExit(child.pid), 0);

  fs::path log = data / "wanderkin.log";
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::istringstream lines(slurp(log));
  std::string line;
  std::vector<std::string> msgs;
  while (std::getline(lines, line)) {
    auto record = boost::json::parse(line).as_object();
    msgs.emplace_back(record["msg"].as_string());
    if (msgs.back() == "wanderkin starting") {
      EXPECT_EQ(record["data_dir"].as_string(), data.string());
      EXPECT_EQ(record["log"].as_string(), log.string());
    }
  }
  EXPECT_EQ(msgs.front(), "wanderkin starting");
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "desktop: dev HTTP listen enabled"), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "request"), msgs.end());
}

TEST_F(Process, DotEnvBesideTheWorkingFolderIsRead) {
  uint16_t port = testsupport::FreePort();
  std::ofstream(dir_ / ".env") << "# settings\nPORT=\"" << port << "\"\nBIND_ADDR=127.0.0.1\nDATA_DIR=" << (dir_ / "d").string()
                               << "\n";
  auto child = spawnBackend(dir_, {});
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = testsupport::Request(port, "GET", "/health").status;
  }
  EXPECT_EQ(status, 200);
  kill(child.pid, SIGINT);
  EXPECT_EQ(waitExit(child.pid), 0);
  EXPECT_TRUE(fs::exists(dir_ / "d" / "wanderkin.log"));
}

TEST_F(Process, EndsWithStatusOneWhenItCannotListen) {
  uint16_t port = testsupport::FreePort();
  auto first = spawnBackend(dir_, {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + (dir_ / "a").string()});
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = testsupport::Request(port, "GET", "/health").status;
  }
  fs::create_directories(dir_ / "b");
  auto second = spawnBackend(dir_ / "b", {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + (dir_ / "b").string()});
  EXPECT_EQ(waitExit(second.pid), 1);
  EXPECT_NE(slurp(second.out).find("desktop: http listen failed"), std::string::npos);
  EXPECT_EQ(testsupport::Request(port, "GET", "/health").status, 200);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid), 0);
}

TEST_F(Process, VersionAndHelp) {
  auto v = spawnBackend(dir_, {}, {"--version"});
  EXPECT_EQ(waitExit(v.pid), 0);
  EXPECT_EQ(slurp(v.out), std::string(WANDERKIN_VERSION) + "\n");
  auto h = spawnBackend(dir_, {}, {"--help"});
  EXPECT_EQ(waitExit(h.pid), 0);
  auto help = slurp(h.out);
  for (const char* var : {"PORT", "BIND_ADDR", "DATA_DIR", "DATABASE_URL", "JWT_SECRET", "COOKIE_SECURE", "S3_BUCKET"}) {
    EXPECT_NE(help.find(var), std::string::npos) << var;
  }
}

TEST_F(Process, ASecondInstanceOnTheSameDataFolderIsRefusedAtOnce) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  auto first = spawnBackend(dir_, {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()});
  ASSERT_TRUE(waitHealthy(port));
  EXPECT_TRUE(fs::exists(data / "wanderkin.db"));
  EXPECT_TRUE(fs::exists(data / ".instance.lock"));

  fs::create_directories(dir_ / "second");
  auto started = std::chrono::steady_clock::now();
  auto second = spawnBackend(dir_ / "second", {"PORT=" + std::to_string(testsupport::FreePort()),
                                               "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()});
  EXPECT_EQ(waitExit(second.pid), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // no waiting on the lock
  std::string console = slurp(second.out);
  EXPECT_NE(console.find("is already in use by another Wanderkin process"), std::string::npos) << console;
  EXPECT_NE(console.find("The full log is in:"), std::string::npos) << console;
  EXPECT_EQ(testsupport::Request(port, "GET", "/health").status, 200);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid), 0);
}

TEST_F(Process, BootstrapsTheAdministratorWhoSignsInWithASessionAndATokens) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  auto child = spawnBackend(dir_, {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string(),
                                   "ADMIN_EMAIL=owner@example.test", "ADMIN_PASSWORD=correct horse",
                                   "JWT_SECRET=process-test-secret"});
  ASSERT_TRUE(waitHealthy(port));
  auto db = database::Open(database::Dialect::SQLite, (data / "wanderkin.db").string());
  ASSERT_TRUE(db);
  auto admin = db->QueryOne("SELECT id, role, password_hash FROM users WHERE email = ?", "owner@example.test");
  ASSERT_TRUE(admin) << admin.error().Text();
  std::string id = *admin->Get<std::string>(0);
  EXPECT_EQ(*admin->Get<std::string>(1), "admin");
  EXPECT_TRUE(admin->Get<std::string>(2)->starts_with("$2b$10$"));
  auto ledger = db->QueryOne("SELECT COUNT(*), MIN(id), MAX(id) FROM schema_migrations");
  ASSERT_TRUE(ledger);
  EXPECT_EQ(*ledger->Get<std::int64_t>(0), 11);

  auto anonymous = testsupport::Request(port, "GET", "/api/auth/me");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"not logged in","code":"UNAUTHORIZED"})");

  std::string cookie = "wanderkin_session=" + tokens::SignHS256(R"({"sub":")" + id + R"("})", "process-test-secret");
  auto me = testsupport::Request(port, "GET", "/api/auth/me", {{"Cookie", cookie}});
  EXPECT_EQ(me.status, 200);
  auto user = boost::json::parse(me.body).as_object();
  EXPECT_EQ(user["email"].as_string(), "owner@example.test");
  EXPECT_FALSE(user.contains("password_hash"));

  auto minted = testsupport::Request(port, "POST", "/api/auth/token", {{"Cookie", cookie}});
  ASSERT_EQ(minted.status, 200);
  std::string token(boost::json::parse(minted.body).at("token").as_string());
  EXPECT_EQ(token.size(), 67u);
  EXPECT_TRUE(token.starts_with("wk_"));
  std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + token};
  EXPECT_EQ(testsupport::Request(port, "GET", "/api/auth/me", {bearer}).status, 200);
  EXPECT_EQ(testsupport::Request(port, "DELETE", "/api/auth/token", {bearer}).status, 204);
  auto revoked = testsupport::Request(port, "GET", "/api/auth/me", {bearer});
  EXPECT_EQ(revoked.body, R"({"error":"invalid API token","code":"UNAUTHORIZED"})");

  kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
}

TEST_F(Process, FirstRunPrintsAnOwnerLinkThatPairsAndPairLinkWorksBesideIt) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  std::vector<std::string> env = {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()};
  auto server = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  std::string link = waitForLink(server.out);
  ASSERT_FALSE(link.empty()) << slurp(server.out);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(link.starts_with(base + "/pair#offer2=")) << link;
  EXPECT_NE(slurp(server.out).find("\u2588"), std::string::npos);  // the QR code
  auto offer = offerOf(link);
  ASSERT_TRUE(offer.contains("code")) << link;
  EXPECT_EQ(offer.at("base_url").as_string(), base);
  EXPECT_EQ(offer.at("v"), 2);

  auto paired = pairAt(port, offer, 'a');
  ASSERT_EQ(paired.status, 201) << paired.body;
  auto answer = boost::json::parse(paired.body).as_object();
  EXPECT_EQ(answer.at("user").at("role"), "admin");
  std::string ownerID(answer.at("user").at("id").as_string());
  std::string token(answer.at("device_token").as_string());
  auto me = testsupport::Request(port, "GET", "/api/auth/me", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(pairAt(port, offer, 'a').status, 200);  // a retry gets the same device
  EXPECT_EQ(pairAt(port, offer, 'b').status, 400);  // single use

  // A second link from the command line while the server holds the folder.
  fs::create_directories(dir_ / "cli");
  auto cli = spawnBackend(dir_ / "cli", env, {"--pair-link"});
  EXPECT_EQ(waitExit(cli.pid), 0) << slurp(cli.out);
  std::string second = waitForLink(cli.out);
  ASSERT_FALSE(second.empty()) << slurp(cli.out);
  EXPECT_NE(second, link);
  auto again = pairAt(port, offerOf(second), 'c');
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(boost::json::parse(again.body).at("user").at("id").as_string(), ownerID);

  // The links are credentials: never in the log.
  kill(server.pid, SIGTERM);
  EXPECT_EQ(waitExit(server.pid), 0);
  std::string log = slurp(data / "wanderkin.log");
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(std::string(offer.at("code").as_string())), std::string::npos);
  EXPECT_EQ(log.find("offer2"), std::string::npos);

  // Once the owner has a device, a restart prints no link.
  auto restarted = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(slurp(restarted.out).find("/pair#offer2="), std::string::npos);
  kill(restarted.pid, SIGTERM);
  EXPECT_EQ(waitExit(restarted.pid), 0);
}

TEST_F(Process, OnPostgreSQLNoInstanceLockIsTaken) {
  std::string server = database::testdb::PostgresDsn();
  if (server.empty()) GTEST_SKIP() << "WANDERKIN_TEST_PG_DSN is not set";
  auto admin = database::Open(database::Dialect::Postgres, server);
  ASSERT_TRUE(admin);
  std::string schema = "wk_process_" + std::to_string(getpid());
  ASSERT_TRUE(admin->Exec("CREATE SCHEMA " + schema));
  std::string dsn = database::testdb::WithSchema(server, schema);

  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  std::vector<std::string> env = {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1",
                                  "DATA_DIR=" + data.string(), "DATABASE_URL=" + dsn};
  auto first = spawnBackend(dir_, env);
  EXPECT_TRUE(waitHealthy(port));
  // Two processes may share the folder: nothing locks it.
  uint16_t port2 = testsupport::FreePort();
  env[0] = "PORT=" + std::to_string(port2);
  fs::create_directories(dir_ / "second");
  auto second = spawnBackend(dir_ / "second", env);
  EXPECT_TRUE(waitHealthy(port2));
  EXPECT_FALSE(fs::exists(data / ".instance.lock"));
  EXPECT_FALSE(fs::exists(data / "wanderkin.db"));
  auto ledger = admin->QueryOne("SELECT COUNT(*) FROM " + schema + ".schema_migrations");
  ASSERT_TRUE(ledger) << ledger.error().Text();
  EXPECT_EQ(*ledger->Get<std::int64_t>(0), 11);
  kill(first.pid, SIGTERM);
  kill(second.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid), 0);
  EXPECT_EQ(waitExit(second.pid), 0);
  (void)admin->Exec("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
