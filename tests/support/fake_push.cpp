/*
 * Starts a fake push peer for tests. It makes a throwaway self-signed certificate and key under
 * the given folder with openssl, launches the node peer script with them and a log path, and keeps
 * the subscription keys from the peer's ready message. Received reads that log back one JSON
 * object per line, and WaitFor polls it until enough entries have arrived or time runs out.
 */
#include "support/fake_push.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <thread>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace testsupport {
namespace {

// Runs a program to its end; its exit status, or -1.
int run(std::vector<std::string> args) {
  // argv points into the strings of args, which is a by-value copy alive for the whole call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null, keeping tool chatter out of the test output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal counts as failure, like a failed spawn or wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FakePushService::FakePushService(const std::filesystem::path& dir) : dir_(dir) {
  std::string cert = CAFile();
  std::string key = (dir_ / "push-key.pem").string();
  // The certificate is written to the CAFile() path, so the test trusts exactly this file; the IP
  // subjectAltName lets TLS checks pass for 127.0.0.1.
  int made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"});
  if (made != 0) {
    ADD_FAILURE() << "openssl could not make the test certificate";
    return;
  }
  peer_.emplace("fake_push_service.js",
                std::vector<std::string>{"--cert", cert, "--key", key, "--log", (dir_ / "push-received.jsonl").string()},
                "http_ece");
  // On failure p256dh_ and auth_ stay empty.
  if (!peer_->Ok()) return;
  // A missing or non-string field gives an empty string.
  auto text = [&](const char* name) {
    const auto* v = peer_->Ready().if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  p256dh_ = text("p256dh");
  auth_ = text("auth");
}

std::string FakePushService::Endpoint(int status, const std::string& name) const {
  // For example, Endpoint(410, "bob") gives Origin() + "/push/410/bob".
  return Origin() + "/push/" + std::to_string(status) + "/" + name;
}

std::vector<boost::json::object> FakePushService::Received() const {
  std::vector<boost::json::object> out;
  // A missing log gives an empty list, and lines that are not JSON objects are skipped.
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
  // Polls every 20 ms; on timeout it returns fewer than n entries, so callers must check the size.
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = Received();
  }
  return got;
}

}  // namespace testsupport
