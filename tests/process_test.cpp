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
#include <atomic>
#include <mutex>
#include <set>
#include <fmt/format.h>

#include "database/database.h"
#include "database/testing.h"
#include "support/http_client.h"
#include "crypto/primitives.h"
#include "tokens/jwt.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Handle to a spawned server: pid stays -1 unless posix_spawn fills it in, and out names the file
// that receives both of the child's output streams.
struct Child {
  pid_t pid = -1;
  std::string out;  // standard output and error file
};

// Starts BACKEND_BINARY with the given arguments and exactly the given environment plus HOME,
// HUB_URL and PATH, working in dir, with its console in dir/console.txt. env is taken by value, so
// the appended entries never reach the caller's vector.
Child spawnBackend(const fs::path& dir, std::vector<std::string> env, std::vector<std::string> args = {}) {
  Child c;
  c.out = (dir / "console.txt").string();
  std::vector<std::string> argv = {BACKEND_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers point into argv's strings, so argv must not change between here and
  // posix_spawn, or they would dangle.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // A clean environment, so the developer's own settings do not leak in;
  // the hub is a closed port on loopback.
  env.push_back("HOME=" + dir.string());
  env.push_back("HUB_URL=http://127.0.0.1:9");
  env.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order. Descriptor 1 is opened on the console file first, so the dup2 that
  // follows makes standard error the same file, and both streams interleave in one place.
  posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With the child's working folder set to dir, a relative file such as a .env placed in dir is
  // the one the server sees.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // posix_spawn takes the binary's path as given and does no PATH search; the PATH set above is
  // only what the child itself inherits.
  posix_spawn(&c.pid, BACKEND_BINARY, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  return c;
}

// Polls every 50 ms, 200 times (about ten seconds). It returns the exit code, or 128 plus the
// signal number when a signal ended the child, so a SIGKILL (9) gives 137. On timeout it kills and
// reaps the child and returns -1, which no test expects.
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

// Reads a whole file into a string. Callers reread growing console files this way on each poll,
// because the child keeps writing to them.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls /health until the server answers 200 or about five seconds pass.
bool waitHealthy(uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    // Asks once per pass; any status other than 200 just means another 50 ms wait.
    if (testsupport::Request(port, "GET", "/health").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Returns the permission bits plus the setuid, setgid and sticky bits. When stat fails it returns
// 01000000, which is above 07777 and so never equals a mode, and a comparison with 0600 or 0700
// then fails.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000000;
}

// The messages of the log's records, in order.
std::vector<boost::json::object> logRecords(const fs::path& log) {
  std::vector<boost::json::object> out;
  std::istringstream lines(slurp(log));
  std::string line;
  while (std::getline(lines, line)) out.push_back(boost::json::parse(line).as_object());
  return out;
}

// Must equal the JWT_SECRET handed to the server in adminEnv, or the cookie that adminToken signs
// with it is rejected.
constexpr const char* kTestSecret = "process-test-secret";

// The settings that bootstrap an administrator signing sessions with kTestSecret.
std::vector<std::string> adminEnv(uint16_t port, const fs::path& data) {
  return {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string(),
          "ADMIN_EMAIL=owner@example.test", "ADMIN_PASSWORD=correct horse", std::string("JWT_SECRET=") + kTestSecret};
}

// A personal API token of the bootstrapped administrator.
std::string adminToken(uint16_t port, const fs::path& data) {
  // Opens the SQLite file the running server uses, so call this only after the server is healthy
  // and has created the administrator. Every failure returns "", which tests catch with
  // ASSERT_FALSE(token.empty()).
  auto db = database::Open(database::Dialect::SQLite, (data / "wanderkin.db").string());
  if (!db) return "";
  auto admin = db->QueryOne("SELECT id FROM users WHERE email = ?", "owner@example.test");
  if (!admin) return "";
  // Forges a session cookie by signing {"sub":"<id>"} with the shared secret; the server then
  // treats the caller as the administrator and mints a personal token for it.
  std::string cookie = "wanderkin_session=" + tokens::SignHS256(R"({"sub":")" + *admin->Get<std::string>(0) + R"("})", kTestSecret);
  auto minted = testsupport::Request(port, "POST", "/api/auth/token", {{"Cookie", cookie}});
  if (minted.status != 200) return "";
  return std::string(boost::json::parse(minted.body).at("token").as_string());
}

// The first pairing link a console shows after `from`; "" when none comes
// within about five seconds.
std::string waitForLink(const fs::path& console, size_t from = 0) {
  // Rereads the whole console every 50 ms, up to 100 times, so output that is still being written
  // is seen as it grows.
  for (int i = 0; i < 100; ++i) {
    std::string text = slurp(console);
    // The search starts at from, so a caller can skip links already seen; each caller here uses 0.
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
  // Returns an empty object when the marker is missing or the base64url text does not decode;
  // tests then fail on contains("code"). Decoded text that is not a JSON object makes parse or
  // as_object throw.
  auto at = link.find("#offer2=");
  if (at == std::string::npos) return {};
  // at + 8 skips the eight characters of "#offer2=".
  auto decoded = crypto::Base64URLDecode(std::string_view(link).substr(at + 8));
  if (!decoded) return {};
  return boost::json::parse(*decoded).as_object();
}

// The idempotency key is the key character repeated 64 times. Passing the same character again
// repeats one attempt ('a' gives "aaa…a"); a different character is a new attempt at the same
// code.
testsupport::HttpReply pairAt(uint16_t port, const boost::json::object& offer, char key) {
  boost::json::object body{{"code", offer.at("code")}, {"idempotency_key", std::string(64, key)},
                           {"device_name", "Browser"}};
  return testsupport::Request(port, "POST", "/api/pair", {{"Content-Type", "application/json"}},
                              boost::json::serialize(body));
}

// Gives each test an empty folder of its own, named from the process id and the test name, so
// concurrent runs and separate tests never share files. Everything in it, data folders included,
// is deleted after the test.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wk-process-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that died before TearDown.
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
  // Sleeps before each request, so the first request comes only after the child has had 50 ms to
  // start.
  for (int i = 0; i < 100 && reply.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = testsupport::Request(port, "GET", "/health");
  }
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status":"ok"})");

  // The child must treat SIGTERM as a request to stop and exit with status 0, not be killed by the
  // signal (which waitExit would report as 143).
  for (int sig : {SIGTERM}) kill(child.pid, sig);
  EXPECT_EQ(waitExit(child.pid), 0);

  fs::path log = data / "wanderkin.log";
  struct stat st{};
  // ASSERT stops the test here when the log is missing, so the mode and content checks only run on
  // a file that exists.
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::istringstream lines(slurp(log));
  std::string line;
  std::vector<std::string> msgs;
  while (std::getline(lines, line)) {
    auto record = boost::json::parse(line).as_object();
    // Every record is expected to carry a "msg" string; the "wanderkin starting" record must also
    // report the data folder and the log path.
    msgs.emplace_back(record["msg"].as_string());
    if (msgs.back() == "wanderkin starting") {
      EXPECT_EQ(record["data_dir"].as_string(), data.string());
      EXPECT_EQ(record["log"].as_string(), log.string());
    }
  }
  EXPECT_EQ(msgs.front(), "wanderkin starting");
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "desktop: dev HTTP listen enabled"), msgs.end());
  // A "request" record shows the /health polling above reached the log.
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "request"), msgs.end());
}

TEST_F(Process, DotEnvBesideTheWorkingFolderIsRead) {
  uint16_t port = testsupport::FreePort();
  // The child gets no PORT, BIND_ADDR or DATA_DIR in its environment, so reaching the server on
  // this port proves the .env in its working folder was read, with the comment line skipped and
  // the quoted value accepted.
  std::ofstream(dir_ / ".env") << "# settings\nPORT=\"" << port << "\"\nBIND_ADDR=127.0.0.1\nDATA_DIR=" << (dir_ / "d").string()
                               << "\n";
  auto child = spawnBackend(dir_, {});
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = testsupport::Request(port, "GET", "/health").status;
  }
  EXPECT_EQ(status, 200);
  // SIGINT must end the server as cleanly as SIGTERM, with status 0.
  kill(child.pid, SIGINT);
  EXPECT_EQ(waitExit(child.pid), 0);
  EXPECT_TRUE(fs::exists(dir_ / "d" / "wanderkin.log"));
}

TEST_F(Process, EndsWithStatusOneWhenItCannotListen) {
  uint16_t port = testsupport::FreePort();
  // The first instance holds the port. Its startup loop does not assert success; the later /health
  // check at 200 covers that.
  auto first = spawnBackend(dir_, {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + (dir_ / "a").string()});
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = testsupport::Request(port, "GET", "/health").status;
  }
  fs::create_directories(dir_ / "b");
  // The second instance gets its own working and data folders, so its failure can only come from
  // the occupied port and not from the data-folder lock.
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
  // The version output is compared exactly, trailing newline included.
  EXPECT_EQ(slurp(v.out), std::string(WANDERKIN_VERSION) + "\n");
  auto h = spawnBackend(dir_, {}, {"--help"});
  EXPECT_EQ(waitExit(h.pid), 0);
  auto help = slurp(h.out);
  for (const char* var : {"PORT", "BIND_ADDR", "DATA_DIR", "DATABASE_URL", "JWT_SECRET", "COOKIE_SECURE", "S3_BUCKET"}) {
    // Streaming var into the failure message names whichever variable the help text omits.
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
  // The clock starts before the spawn, so the five-second bound covers process start-up as well as
  // the refusal.
  auto started = std::chrono::steady_clock::now();
  // Only DATA_DIR is shared with the first instance. The port and working folder differ, so the
  // refusal can only come from the data folder being in use.
  auto second = spawnBackend(dir_ / "second", {"PORT=" + std::to_string(testsupport::FreePort()),
                                               "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()});
  EXPECT_EQ(waitExit(second.pid), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // no waiting on the lock
  std::string console = slurp(second.out);
  EXPECT_NE(console.find("is already in use by another Wanderkin process"), std::string::npos) << console;
  EXPECT_NE(console.find("The full log is in:"), std::string::npos) << console;
  // The refused start must leave the first instance serving.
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
  // "$2b$10$" is the bcrypt prefix for a cost of 10.
  EXPECT_TRUE(admin->Get<std::string>(2)->starts_with("$2b$10$"));
  auto ledger = db->QueryOne("SELECT COUNT(*), MIN(id), MAX(id) FROM schema_migrations");
  ASSERT_TRUE(ledger);
  // One ledger row per applied migration; eleven are expected on a fresh database. MIN and MAX are
  // selected but not checked.
  EXPECT_EQ(*ledger->Get<std::int64_t>(0), 11);

  auto anonymous = testsupport::Request(port, "GET", "/api/auth/me");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"not logged in","code":"UNAUTHORIZED"})");

  // The session is forged with the same secret passed as JWT_SECRET above, so no login request is
  // needed.
  std::string cookie = "wanderkin_session=" + tokens::SignHS256(R"({"sub":")" + id + R"("})", "process-test-secret");
  auto me = testsupport::Request(port, "GET", "/api/auth/me", {{"Cookie", cookie}});
  EXPECT_EQ(me.status, 200);
  auto user = boost::json::parse(me.body).as_object();
  EXPECT_EQ(user["email"].as_string(), "owner@example.test");
  EXPECT_FALSE(user.contains("password_hash"));

  auto minted = testsupport::Request(port, "POST", "/api/auth/token", {{"Cookie", cookie}});
  ASSERT_EQ(minted.status, 200);
  std::string token(boost::json::parse(minted.body).at("token").as_string());
  // "wk_" plus 64 more characters gives the 67 checked here.
  EXPECT_EQ(token.size(), 67u);
  EXPECT_TRUE(token.starts_with("wk_"));
  std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + token};
  EXPECT_EQ(testsupport::Request(port, "GET", "/api/auth/me", {bearer}).status, 200);
  EXPECT_EQ(testsupport::Request(port, "DELETE", "/api/auth/token", {bearer}).status, 204);
  auto revoked = testsupport::Request(port, "GET", "/api/auth/me", {bearer});
  // After the DELETE, the same bearer is refused with the API-token error rather than the
  // anonymous one.
  EXPECT_EQ(revoked.body, R"({"error":"invalid API token","code":"UNAUTHORIZED"})");

  kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
}

TEST_F(Process, FirstRunPrintsAnOwnerLinkThatPairsAndPairLinkWorksBesideIt) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  std::vector<std::string> env = {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()};
  // No ADMIN_EMAIL is set, so no owner exists yet, and the server prints an owner pairing link on
  // its console.
  auto server = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  std::string link = waitForLink(server.out);
  ASSERT_FALSE(link.empty()) << slurp(server.out);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(link.starts_with(base + "/pair#offer2=")) << link;
  // U+2588 is the full block character the QR code is drawn with.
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
  // Same idempotency key: 200 with the existing device. A new key on the consumed code: 400.
  EXPECT_EQ(pairAt(port, offer, 'a').status, 200);  // a retry gets the same device
  EXPECT_EQ(pairAt(port, offer, 'b').status, 400);  // single use

  // A second link from the command line while the server holds the folder.
  fs::create_directories(dir_ / "cli");
  // --pair-link runs while the server holds the data folder, so the pairing link must be made
  // without taking that folder over. The command must exit 0.
  auto cli = spawnBackend(dir_ / "cli", env, {"--pair-link"});
  EXPECT_EQ(waitExit(cli.pid), 0) << slurp(cli.out);
  std::string second = waitForLink(cli.out);
  ASSERT_FALSE(second.empty()) << slurp(cli.out);
  EXPECT_NE(second, link);
  auto again = pairAt(port, offerOf(second), 'c');
  ASSERT_EQ(again.status, 201) << again.body;
  // The second link pairs a new device to the same owner, not to a new user.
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
  // There is no event that proves the absence of a link, so the test gives the console 300 ms to
  // print one before checking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(slurp(restarted.out).find("/pair#offer2="), std::string::npos);
  kill(restarted.pid, SIGTERM);
  EXPECT_EQ(waitExit(restarted.pid), 0);
}

TEST_F(Process, OnPostgreSQLNoInstanceLockIsTaken) {
  std::string server = database::testdb::PostgresDsn();
  // Only runs when a PostgreSQL server is named in the environment; otherwise the test is skipped.
  if (server.empty()) GTEST_SKIP() << "WANDERKIN_TEST_PG_DSN is not set";
  auto admin = database::Open(database::Dialect::Postgres, server);
  ASSERT_TRUE(admin);
  // A schema named after the process id keeps concurrent runs against the same server apart.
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
  // env[0] is the PORT entry, by the order of the list above.
  env[0] = "PORT=" + std::to_string(port2);
  fs::create_directories(dir_ / "second");
  auto second = spawnBackend(dir_ / "second", env);
  EXPECT_TRUE(waitHealthy(port2));
  EXPECT_FALSE(fs::exists(data / ".instance.lock"));
  // With DATABASE_URL pointing at PostgreSQL, neither the lock file nor the SQLite database is
  // created in the data folder.
  EXPECT_FALSE(fs::exists(data / "wanderkin.db"));
  auto ledger = admin->QueryOne("SELECT COUNT(*) FROM " + schema + ".schema_migrations");
  ASSERT_TRUE(ledger) << ledger.error().Text();
  EXPECT_EQ(*ledger->Get<std::int64_t>(0), 11);
  // One owner link for the installation: the second server says where it went.
  EXPECT_FALSE(waitForLink(first.out).empty()) << slurp(first.out);
  // Gives the second server the same 300 ms to print before its console is checked for the absence
  // of a link.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string said = slurp(second.out);
  EXPECT_EQ(said.find("/pair#offer2="), std::string::npos) << said;
  EXPECT_NE(said.find("A pairing link for the owner was already printed at "), std::string::npos) << said;
  EXPECT_NE(said.find("wanderkin-backend --pair-link"), std::string::npos) << said;
  kill(first.pid, SIGTERM);
  kill(second.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid), 0);
  EXPECT_EQ(waitExit(second.pid), 0);
  (void)admin->Exec("DROP SCHEMA " + schema + " CASCADE");
}

TEST_F(Process, TheDataFolderAndItsFilesAreTheOwnersAlone) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  std::vector<std::string> env = {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()};
  // A run of the server, then the modes it leaves behind.
  auto runAndCheck = [&] {
    auto child = spawnBackend(dir_, env);
    ASSERT_TRUE(waitHealthy(port));
    EXPECT_EQ(modeOf(data), 0700u);
    for (const char* name : {"wanderkin.db", "wanderkin.db-wal", "wanderkin.db-shm", ".instance.lock", "wanderkin.log"}) {
      EXPECT_EQ(modeOf(data / name), 0600u) << name;
    }
    kill(child.pid, SIGTERM);
    ASSERT_EQ(waitExit(child.pid), 0);
  };
  runAndCheck();

  // An installation from before: a world-readable folder and files.
  fs::permissions(data, fs::perms(0755));
  // Only the database, lock and log are loosened; the -wal and -shm files keep the modes the first
  // run left, so they do not appear among the repairs below.
  for (const char* name : {"wanderkin.db", ".instance.lock", "wanderkin.log"}) fs::permissions(data / name, fs::perms(0644));
  runAndCheck();
  std::vector<std::string> restricted;
  // Each restriction record holds the path, the old mode and the new mode, and is reduced to "name
  // from->to". For example, a path ending in data with 0755 and 0700 gives "data 0755->0700".
  for (const auto& r : logRecords(data / "wanderkin.log")) {
    if (r.at("msg") != "data folder: permissions restricted") continue;
    restricted.push_back(fs::path(std::string(r.at("path").as_string())).filename().string() + " " +
                         std::string(r.at("from").as_string()) + "->" + std::string(r.at("to").as_string()));
  }
  // Sorting makes the check independent of the order in which the server repaired the entries.
  std::sort(restricted.begin(), restricted.end());
  EXPECT_EQ(restricted, (std::vector<std::string>{".instance.lock 0644->0600", "data 0755->0700",
                                                  "wanderkin.db 0644->0600", "wanderkin.log 0644->0600"}));
}

TEST_F(Process, TheEdgeRefusesBeforeReadingABody) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  auto child = spawnBackend(dir_, adminEnv(port, data));
  ASSERT_TRUE(waitHealthy(port));
  std::string token = adminToken(port, data);
  ASSERT_FALSE(token.empty());

  // Without credentials a 100 MiB upload is answered at once, and the body never read.
  {
    testsupport::HttpConn conn(port);
    // Content-Length announces 104857600 bytes (100 MiB), but only a few are sent. A server that
    // waited for the body would never answer within the five-second read.
    conn.SendRaw("POST /api/groups HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "Content-Length: 104857600\r\n\r\n{\"name\":");
    auto reply = conn.Read(std::chrono::seconds(5));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, R"({"error":"not logged in","code":"UNAUTHORIZED"})");
    EXPECT_TRUE(conn.Closed());
  }
  // With them, 100 Continue and the body.
  {
    testsupport::HttpConn conn(port);
    std::string body = R"({"name":"Family"})";
    // Expect: 100-continue makes the client wait for the interim 100 before sending the body,
    // which shows the credentials were accepted before any body bytes arrived.
    conn.SendRaw("POST /api/groups HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(conn.Read().status, 100);
    conn.SendRaw(body);
    EXPECT_EQ(conn.Read().status, 201);
  }
  // A smuggled request in the body of an ambiguous one never runs.
  {
    testsupport::HttpConn conn(port);
    // The request has a Transfer-Encoding of "chunked, identity" and carries a second request in
    // its body. Rejecting it with 400 and closing the connection must keep the inner DELETE from
    // running.
    conn.SendRaw("POST /api/auth/me HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
                 "DELETE /api/auth/token HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(conn.Read().status, 400);
    EXPECT_TRUE(conn.Closed());
    // The token still works, so the inner DELETE never ran.
    EXPECT_EQ(testsupport::Request(port, "GET", "/api/auth/me", {{"Authorization", "Bearer " + token}}).status, 200);
  }
  kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
}

TEST_F(Process, AReadOnlyOrDamagedDatabaseStopsTheStart) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  std::vector<std::string> env = {"PORT=" + std::to_string(port), "BIND_ADDR=127.0.0.1", "DATA_DIR=" + data.string()};
  // A first clean run creates the database so that it can then be made read-only or damaged.
  auto child = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  kill(child.pid, SIGTERM);
  ASSERT_EQ(waitExit(child.pid), 0);
  fs::path db = data / "wanderkin.db";

  // Read-only: SQLite would quietly open it so and fail every write later.
  auto readOnly = env;
  // The SQLite URI parameter mode=ro opens the existing file read-only; the server must refuse to
  // start with it.
  readOnly.push_back("DATABASE_URL=file:" + db.string() + "?mode=ro");
  child = spawnBackend(dir_, readOnly);
  EXPECT_EQ(waitExit(child.pid), 1);
  std::string console = slurp(child.out);
  EXPECT_NE(console.find("is read-only"), std::string::npos) << console;

  if (::geteuid() != 0) {  // the superuser writes any file, whatever its mode
    fs::permissions(db, fs::perms(0400));
    child = spawnBackend(dir_, env);
    EXPECT_EQ(waitExit(child.pid), 1);
    EXPECT_NE(slurp(child.out).find("is read-only"), std::string::npos) << slurp(child.out);
    // Restores the mode so the damage rounds below can rewrite the file.
    fs::permissions(db, fs::perms(0600));
  }

  // Damaged: the start stops with SQLite's own words and the way back, and
  // the file is left exactly as it was. One table's root page is found by
  // the integrity check; most of the file, already while opening.
  auto size = fs::file_size(db);
  // At least eight 4096-byte pages are needed so that both damage ranges below lie inside the
  // file.
  ASSERT_GT(size, 8 * 4096u);
  std::uintmax_t root = 0;
  {
    // A single connection without WAL reads the schema table directly; the block closes it before
    // the file is rewritten.
    auto reader = database::Open(database::Dialect::SQLite, db.string(), {.maxConnections = 1, .wal = false});
    ASSERT_TRUE(reader);
    auto row = reader->QueryOne("SELECT MAX(rootpage) FROM sqlite_schema WHERE type = 'table'");
    ASSERT_TRUE(row);
    root = static_cast<std::uintmax_t>(row->Get<std::int64_t>(0).value_or(0));
  }
  ASSERT_GT(root, 1u);
  const std::string pristine = slurp(db);
  struct Damage {
    std::uintmax_t from, to;
  } damages[] = {{(root - 1) * 4096, root * 4096}, {2 * 4096, size - 4096}};
  for (const auto& d : damages) {
    {
      // Each round starts from the pristine copy, so the two damages never add up.
      std::ofstream(db, std::ios::binary | std::ios::trunc) << pristine;
      std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(d.from));
      std::string junk(d.to - d.from, '\xA5');
      // The inner block closes the stream, and so flushes the junk, before the server is started
      // on the file.
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    std::string before = slurp(db);
    child = spawnBackend(dir_, env);
    EXPECT_EQ(waitExit(child.pid), 1);
    console = slurp(child.out);
    EXPECT_NE(console.find("database integrity check failed: "), std::string::npos) << console;
    EXPECT_NE(console.find("replace wanderkin.db in the data folder with your most recent backup"), std::string::npos)
        << console;
    // The server must leave the damaged file byte for byte as it found it.
    EXPECT_EQ(slurp(db), before);
  }
}

TEST_F(Process, ABackupTakenDuringWritesRestoresEveryAcknowledgedWrite) {
  uint16_t port = testsupport::FreePort();
  fs::path data = dir_ / "data";
  auto env = adminEnv(port, data);
  auto child = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  std::string token = adminToken(port, data);
  ASSERT_FALSE(token.empty());

  // Writers keep creating groups; each acknowledged name is noted with the
  // moment it was acknowledged.
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> acknowledged;
  std::atomic<bool> stop{false};
  // Each writer names groups "w<writer>-<counter>". A non-201 answer is not noted and the counter
  // moves on, so only acknowledged names are ever required.
  auto writer = [&](int w) {
    for (int i = 0; !stop; ++i) {
      std::string name = fmt::format("w{}-{}", w, i);
      auto r = testsupport::Request(port, "POST", "/api/groups",
                                    {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                                    R"({"name":")" + name + R"("})");
      if (r.status != 201) continue;
      std::lock_guard lock(mu);
      acknowledged.emplace_back(std::chrono::steady_clock::now(), name);
    }
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) writers.emplace_back(writer, w);
  // Half a second of writes before the backup gives it a non-empty database to copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  fs::path backupFile = dir_ / "copy.db";
  // Taken before the backup starts: writes acknowledged before this moment must be in the copy,
  // while later ones may or may not be.
  auto backupStarted = std::chrono::steady_clock::now();
  auto backup = spawnBackend(dir_, env, {"backup", backupFile.string()});
  EXPECT_EQ(waitExit(backup.pid), 0) << slurp(backup.out);
  // Writes keep going for a further 200 ms after the backup ends, so some acknowledgements fall
  // outside the required set.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (auto& t : writers) t.join();
  kill(child.pid, SIGTERM);
  ASSERT_EQ(waitExit(child.pid), 0);
  EXPECT_EQ(modeOf(backupFile), 0600u);

  std::set<std::string> mustHave;
  for (const auto& [when, name] : acknowledged) {
    // The required set is every name acknowledged before backupStarted.
    if (when < backupStarted) mustHave.insert(name);
  }
  ASSERT_GT(mustHave.size(), 10u);
  // Proves the backup ran while writes were still arriving, not on a quiet database.
  ASSERT_GT(acknowledged.size(), mustHave.size());  // writes went on during the backup

  // Restore: stopped server, the backup in place of the database, start.
  for (const char* name : {"wanderkin.db", "wanderkin.db-wal", "wanderkin.db-shm"}) fs::remove(data / name);
  fs::copy_file(backupFile, data / "wanderkin.db");
  child = spawnBackend(dir_, env);
  ASSERT_TRUE(waitHealthy(port));
  EXPECT_EQ(testsupport::Request(port, "GET", "/api/groups", {{"Authorization", "Bearer " + token}}).status, 200);
  auto db = database::Open(database::Dialect::SQLite, (data / "wanderkin.db").string());
  ASSERT_TRUE(db);
  auto rows = db->Query("SELECT name FROM groups");
  ASSERT_TRUE(rows) << rows.error().Text();
  std::set<std::string> restored;
  for (const auto& row : *rows) restored.insert(row.Get<std::string>(0).value_or(""));
  // Every name acknowledged before the backup began must be back after the restore.
  for (const auto& name : mustHave) EXPECT_TRUE(restored.count(name)) << name;
  kill(child.pid, SIGTERM);
  EXPECT_EQ(waitExit(child.pid), 0);
}

// The transfer file between two installations, each with its own data
// folder: the copy gets places of its own and keeps the trip's identity.
TEST_F(Process, ATripCarriedToAnotherInstallationKeepsItsShape) {
  struct Server {
    uint16_t port;
    fs::path data;
    Child child;
    std::string token;
  };
  auto start = [&](const std::string& name) {
    fs::create_directories(dir_ / name);
    // The token stays empty when the server never becomes healthy; the ASSERTs below then stop the
    // test.
    Server s{testsupport::FreePort(), dir_ / name / "data", {}, ""};
    s.child = spawnBackend(dir_ / name, adminEnv(s.port, s.data));
    if (waitHealthy(s.port)) s.token = adminToken(s.port, s.data);
    return s;
  };
  Server a = start("a"), b = start("b");
  ASSERT_FALSE(a.token.empty());
  ASSERT_FALSE(b.token.empty());
  // Sends a JSON body unless body is null and parses any non-empty reply. The bearer token and
  // JSON content type go on every call.
  auto call = [](const Server& s, const std::string& method, const std::string& path, const boost::json::value& body = nullptr) {
    auto r = testsupport::Request(s.port, method, path,
                                  {{"Authorization", "Bearer " + s.token}, {"Content-Type", "application/json"}},
                                  body.is_null() ? "" : boost::json::serialize(body));
    return std::pair{r.status, r.body.empty() ? boost::json::value() : boost::json::parse(r.body)};
  };
  // Expects 200 or 201 and returns the reply's "id", or "" when there is none.
  auto id = [](const std::pair<int, boost::json::value>& r) {
    EXPECT_TRUE(r.first == 200 || r.first == 201) << boost::json::serialize(r.second);
    return r.second.is_object() && r.second.as_object().contains("id") ? std::string(r.second.at("id").as_string()) : "";
  };
  // The itinerary as "day slot_type order place notes backup" lines.
  auto itinerary = [&](const Server& s, const std::string& trip) {
    std::vector<std::string> out;
    auto rows = call(s, "GET", "/api/trips/" + trip + "/places").second;
    for (const auto& row : rows.at("data").as_array()) {
      const auto& o = row.as_object();
      // A null slot prints as "-", and empty notes leave two spaces, as in "0 - 0 Forum  true".
      out.push_back(fmt::format("{} {} {} {} {} {}", o.at("day_number").as_int64(),
                                o.at("slot_type").is_null() ? "-" : std::string(o.at("slot_type").as_string()),
                                o.at("order").as_int64(), std::string(o.at("place_name").as_string()),
                                std::string(o.at("personal_notes").as_string()), o.at("is_backup").as_bool()));
    }
    return out;
  };

  std::string groupA = id(call(a, "POST", "/api/groups", {{"name", "Family"}}));
  std::string colosseum = id(call(a, "POST", "/api/places",
                                  {{"name", "Colosseum"}, {"lat", 41.8902}, {"lng", 12.4922}, {"group_id", groupA},
                                   {"category", "attraction"}, {"google_place_id", "g-colosseum"}}));
  std::string forum = id(call(a, "POST", "/api/places",
                              {{"name", "Forum"}, {"lat", 41.8925}, {"lng", 12.4853}, {"group_id", groupA}}));
  std::string trip = id(call(a, "POST", "/api/trips",
                             {{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-03"}, {"group_id", groupA}}));
  std::string lunch = id(call(a, "POST", "/api/trips/" + trip + "/slots",
                              {{"day_number", 2}, {"slot_type", "lunch"}, {"start_time", "12:00"}}));
  id(call(a, "POST", "/api/trips/" + trip + "/places",
          {{"place_id", colosseum}, {"day_number", 1}, {"order", 0}, {"personal_notes", "early"}}));
  id(call(a, "POST", "/api/trips/" + trip + "/slots/" + lunch + "/places", {{"place_id", forum}}));
  // Day 0 with is_backup marks the Forum as a backup outside the days; together with the lunch
  // slot, the Forum appears twice in the trip.
  id(call(a, "POST", "/api/trips/" + trip + "/places", {{"place_id", forum}, {"day_number", 0}, {"is_backup", true}}));
  auto exported = call(a, "GET", "/api/trips/" + trip + "/export");
  ASSERT_EQ(exported.first, 200) << boost::json::serialize(exported.second);

  std::string groupB = id(call(b, "POST", "/api/groups", {{"name", "Friends"}}));
  auto imported = call(b, "POST", "/api/trips/import", exported.second);
  ASSERT_EQ(imported.first, 201) << boost::json::serialize(imported.second);
  // b has no places yet, so none are reused. The Forum's two uses count once, making two places in
  // all.
  EXPECT_EQ(imported.second.at("places_reused"), 0);
  EXPECT_EQ(imported.second.at("places_total"), 2);
  EXPECT_EQ(imported.second.at("dates_assigned"), false);
  std::string copy = id(imported);

  auto original = call(a, "GET", "/api/trips/" + trip).second;
  auto carried = call(b, "GET", "/api/trips/" + copy).second;
  // The copy keeps the trip's uid and origin server id, while server b has an identity of its own
  // that differs from that origin.
  EXPECT_EQ(carried.at("uid"), original.at("uid"));
  ASSERT_TRUE(original.as_object().contains("origin_server_id"));
  EXPECT_EQ(carried.at("origin_server_id"), original.at("origin_server_id"));
  auto identityB = database::Open(database::Dialect::SQLite, (b.data / "wanderkin.db").string());
  ASSERT_TRUE(identityB);
  auto serverB = identityB->QueryOne("SELECT server_id FROM server_identities");
  ASSERT_TRUE(serverB) << serverB.error().Text();
  EXPECT_NE(serverB->Get<std::string>(0).value_or(""), std::string(original.at("origin_server_id").as_string()));
  // The copy belongs to b's group.
  EXPECT_EQ(std::string(carried.at("group_id").as_string()), groupB);
  // The itinerary shape must match line for line across the two servers.
  EXPECT_EQ(itinerary(b, copy), itinerary(a, trip));
  EXPECT_EQ(itinerary(a, trip), (std::vector<std::string>{"0 - 0 Forum  true", "1 - 0 Colosseum early false",
                                                          "2 lunch 0 Forum  false"}));
  auto listedB = call(b, "GET", "/api/places?group_id=" + groupB).second;
  const auto& placesB = listedB.at("data").as_array();
  ASSERT_EQ(placesB.size(), 2u);
  for (const auto& p : placesB) {
    // b's places are new rows with ids of their own, never a's ids.
    EXPECT_NE(std::string(p.at("id").as_string()), colosseum);
    EXPECT_NE(std::string(p.at("id").as_string()), forum);
  }

  for (const Server* s : {&a, &b}) kill(s->child.pid, SIGTERM);
  for (const Server* s : {&a, &b}) EXPECT_EQ(waitExit(s->child.pid), 0);
}

TEST_F(Process, BackupOnPostgreSQLPointsToPgDump) {
  // Port 1 on loopback hosts no database. The server must refuse the backup with a pointer to
  // pg_dump and exit 1.
  auto child = spawnBackend(dir_, {"DATABASE_URL=postgres://nobody@127.0.0.1:1/none", "DATA_DIR=" + (dir_ / "d").string()},
                            {"backup", (dir_ / "x.db").string()});
  EXPECT_EQ(waitExit(child.pid), 1);
  EXPECT_NE(slurp(child.out).find("pg_dump"), std::string::npos);
  // No output file may be created when the backup is refused.
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
}

}  // namespace
