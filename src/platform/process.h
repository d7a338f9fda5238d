// Starting programs and finding our own.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// Starts `path` with `args` (not counting the program's own name) and does
// not wait for it; it outlives this process.
core::Result<void> StartDetached(const std::string& path, const std::vector<std::string>& args);

// The full path of the running program's file.
core::Result<std::string> ExecutablePath();

}  // namespace platform
