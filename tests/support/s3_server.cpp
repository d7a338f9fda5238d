#include "support/s3_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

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

std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where s3rver keeps an object's files: the key's folders, then
// "<name>._S3rver_<what>".
std::filesystem::path objectFile(const std::filesystem::path& root, const std::string& key, const std::string& what) {
  std::filesystem::path p = root / S3Server::kBucket;
  size_t slash = key.rfind('/');
  if (slash != std::string::npos) p /= key.substr(0, slash);
  return p / (key.substr(slash == std::string::npos ? 0 : slash + 1) + "._S3rver_" + what);
}

}  // namespace

S3Server::S3Server(const std::filesystem::path& dir) : dir_(dir / "s3") {
  std::string peers = WANDERKIN_TEST_PEERS_DIR;
  if (!std::filesystem::exists(peers + "/node_modules/s3rver")) {
    ADD_FAILURE() << "tests/peers has no node_modules: run scripts/install-deps.sh";
    return;
  }
  std::filesystem::create_directories(dir_);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> args = {"node", peers + "/s3_server.js", "--dir", dir_.string(), "--bucket", kBucket};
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
    ADD_FAILURE() << "s3 server did not start: " << ready;
    return;
  }
  port_ = int(v.at("port").to_number<int>());
}

S3Server::~S3Server() {
  if (stdinFd_ >= 0) close(stdinFd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> S3Server::StoredObject(const std::string& key) const {
  return readFile(objectFile(dir_, key, "object"));
}

std::string S3Server::StoredContentType(const std::string& key) const {
  auto meta = readFile(objectFile(dir_, key, "metadata.json"));
  if (!meta) return "";
  boost::system::error_code ec;
  auto v = boost::json::parse(*meta, ec);
  if (ec || !v.is_object()) return "";
  const auto* t = v.as_object().if_contains("content-type");
  return t && t->is_string() ? std::string(t->as_string()) : "";
}

}  // namespace testsupport
