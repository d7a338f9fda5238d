/*
 * Runs a node script from the test peers folder as a child process and waits for its readiness
 * line. The constructor checks that the needed package is installed, spawns node with one pipe on
 * its stdin and one on its stdout, reads a single line within twenty seconds and keeps it as
 * parsed JSON, from which Port() takes "port". The destructor closes the stdin pipe, then sends
 * SIGTERM and reaps the child. Every failure becomes an ADD_FAILURE and leaves the object without
 * a port, not an exception.
 */
#include "support/node_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>

extern char** environ;

namespace testsupport {
namespace {

// One line from `fd` within the deadline; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  // Reads one byte at a time, so the line ends exactly at the first newline, and recomputes the
  // time left on every pass.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A timeout or failed poll loops back to the deadline check, which ends the wait with an empty
    // line.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char ch;
    ssize_t n = read(fd, &ch, 1);
    // End of file, when the child exits or closes stdout, also gives an empty line, which the
    // constructor reports as a failed start.
    if (n <= 0) return {};
    if (ch == '\n') return line;
    line.push_back(ch);
  }
}

}  // namespace

NodePeer::NodePeer(const std::string& script, std::vector<std::string> args, const std::string& needs,
                   std::vector<std::string> nodeFlags) {
  // With an empty `needs` this only checks that node_modules itself exists.
  std::string peers = WANDERKIN_TEST_PEERS_DIR;
  if (!std::filesystem::exists(peers + "/node_modules/" + needs)) {
    ADD_FAILURE() << "tests/peers has no node_modules: run scripts/install-deps.sh";
    return;
  }
  int in[2], out[2];
  // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 places on its stdin
  // and stdout.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // Each insert goes to the front, so the final order is node, the flags, the script, then the
  // args.
  args.insert(args.begin(), peers + "/" + script);
  args.insert(args.begin(), nodeFlags.begin(), nodeFlags.end());
  args.insert(args.begin(), "node");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that reading stdout sees end of file once the child exits;
  // the stdin write end stays open because the peer runs until it closes.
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
  if (ec || !v.is_object() || !v.as_object().contains("port")) {
    ADD_FAILURE() << script << " did not start: " << ready;
    return;
  }
  ready_ = std::move(v.as_object());
}

NodePeer::~NodePeer() {
  if (stdinFd_ >= 0) close(stdinFd_);
  // A failed spawn set pid_ to -1, so no signal is sent and nothing is reaped.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

int NodePeer::Port() const {
  const auto* p = ready_.if_contains("port");
  return p && p->is_number() ? p->to_number<int>() : 0;
}

}  // namespace testsupport
