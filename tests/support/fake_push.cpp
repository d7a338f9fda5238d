#include "support/fake_push.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Runs a program to its end; its exit status, or -1.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line from `fd` within the deadline; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char ch;
    ssize_t n = read(fd, &ch, 1);
    if (n <= 0) return {};
    if (ch == '\n') return line;
    line.push_back(ch);
  }
}

}  // namespace

FakePushService::FakePushService(const std::filesystem::path& dir) : dir_(dir) {
  std::string cert = CAFile();
  std::string key = (dir_ / "push-key.pem").string();
  int made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"});
  if (made != 0) {
    ADD_FAILURE() << "openssl could not make the test certificate";
    return;
  }
  std::string script = std::string(WANDERKIN_TEST_PEERS_DIR) + "/fake_push_service.js";
  if (!std::filesystem::exists(std::string(WANDERKIN_TEST_PEERS_DIR) + "/node_modules/http_ece")) {
    ADD_FAILURE() << "tests/peers has no node_modules: run scripts/install-deps.sh";
    return;
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> args = {"node", script, "--cert", cert, "--key", key, "--log",
                                   (dir_ / "push-received.jsonl").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdinFd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    ADD_FAILURE() << "cannot start node";
    return;
  }
  std::string ready = readLine(out[0], std::chrono::seconds(20));
  close(out[0]);
  boost::system::error_code ec;
  auto v = boost::json::parse(ready, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "fake push service did not start: " << ready;
    return;
  }
  port_ = int(v.at("port").to_number<int>());
  p256dh_ = std::string(v.at("p256dh").as_string());
  auth_ = std::string(v.at("auth").as_string());
}

FakePushService::~FakePushService() {
  if (stdinFd_ >= 0) close(stdinFd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string FakePushService::Endpoint(int status, const std::string& name) const {
  return Origin() + "/push/" + std::to_string(status) + "/" + name;
}

std::vector<boost::json::object> FakePushService::Received() const {
  std::vector<boost::json::object> out;
  std::ifstream in(dir_ / "push-received.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (!ec && v.is_object()) out.push_back(v.as_object());
  }
  return out;
}

std::vector<boost::json::object> FakePushService::WaitFor(size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto got = Received();
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = Received();
  }
  return got;
}

}  // namespace testsupport
