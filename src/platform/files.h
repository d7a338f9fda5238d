// Small file-system helpers whose behaviour (permissions, error texts) we
// want identical wherever the program touches folders it owns.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace platform {

// `dir` joined with `name`, lexically cleaned ("./data" + "x" -> "data/x").
std::string JoinPath(std::string_view dir, std::string_view name);

// Makes `path` and its missing parents with `mode` (subject to the umask).
// An existing folder is success; an existing non-folder is an error.
// Errors read "mkdir <path>: <reason>".
core::Result<void> MakeDirs(const std::string& path, mode_t mode);

// Writes all of `data` to `fd`, resuming after partial writes and EINTR.
// False when the descriptor refuses (closed pipe, full disk, non-blocking and full).
bool WriteAll(int fd, std::string_view data);

// The reason text of an errno value in lower case ("permission denied").
std::string ErrnoText(int err);

}  // namespace platform
