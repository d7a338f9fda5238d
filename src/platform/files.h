// Small file-system helpers whose behaviour (permissions, error texts) we
// want identical wherever the program touches folders it owns.
#pragma once

#include <cstdint>
#include <optional>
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

// Clears the permission bits of an existing file or folder that `allowed`
// does not hold. The mode it had when bits were cleared; nullopt when
// nothing needed clearing or the path does not exist.
core::Result<std::optional<mode_t>> RestrictMode(const std::string& path, mode_t allowed);

// Raises the soft limit on open files to the hard limit; the limit in force
// afterwards.
core::Result<std::uint64_t> RaiseOpenFilesLimit();

// The reason text of an errno value in lower case ("permission denied").
std::string ErrnoText(int err);

}  // namespace platform
