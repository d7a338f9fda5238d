/*
 * Starts a private Xvfb as a child process and learns which display it took by reading the number
 * Xvfb writes to a pipe; only when that number arrives does name_ get set, which is what Ok()
 * tests. The destructor terminates and reaps that child. Screenshot runs two external tools one
 * after the other through the run helper, which spawns a program found on PATH and waits for its
 * exit status. DisplayRequired reads only the CI environment variable.
 */
#include "support/virtual_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

// Runs a program to its end; true when it exits with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH, so xwd and convert need no fixed location; a spawn failure returns
  // false without waiting.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    why_ = "no Xvfb (scripts/install-deps.sh installs xvfb)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    why_ = "pipe failed";
    return;
  }
  // Xvfb writes the display number it took to the descriptor we name.
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only the write end; the parent closes its own copy below, so Xvfb closing or
  // exiting ends the read loop with end of file.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Xvfb's stdout and stderr both go to /dev/null, keeping its messages out of test output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    pid_ = -1;
    why_ = "Xvfb did not start";
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char ch;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  // pid_ stays set here, so the destructor still stops the child that named nothing.
  if (number.empty()) {
    why_ = "Xvfb named no display";
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  // pid_ is -1 when Xvfb was never spawned.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool VirtualDisplay::Screenshot(const std::string& png) const {
  if (!Ok()) return false;
  std::string xwd = png + ".xwd";
  // convert runs only after xwd succeeded; the .xwd file is removed either way.
  bool ok = run({"xwd", "-root", "-silent", "-display", name_, "-out", xwd}) && run({"convert", xwd, png});
  unlink(xwd.c_str());
  return ok;
}

bool DisplayRequired() {
  const char* ci = std::getenv("CI");
  // An unset or empty CI both mean not required.
  return ci && *ci;
}

}  // namespace testsupport
