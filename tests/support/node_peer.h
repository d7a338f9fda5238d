// A test peer written for node (tests/peers/<script>.js): it prints one JSON
// line when it is ready and runs until its stdin closes; it is stopped when
// this object goes.
#pragma once

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace testsupport {

class NodePeer {
 public:
  // Starts `node <nodeFlags...> tests/peers/<script> <args...>` once the
  // npm package `needs` is installed there. On failure the reason is a test
  // failure and Ok() is false.
  NodePeer(const std::string& script, std::vector<std::string> args, const std::string& needs,
           std::vector<std::string> nodeFlags = {});
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  bool Ok() const { return pid_ > 0 && Port() > 0; }
  // What the peer said when it was ready; its "port" at least.
  const boost::json::object& Ready() const { return ready_; }
  int Port() const;

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  boost::json::object ready_;
};

}  // namespace testsupport
