// The running program, and programs it starts and leaves running.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// The full path of the running program's file.
core::Result<std::string> ExecutablePath();

// Starts `path` with `args` in a session of its own and does not wait for
// it: it inherits no open files but the standard three, outlives this
// process and leaves no zombie behind.
core::Result<void> StartDetached(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform
