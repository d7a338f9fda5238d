// Start on boot: the program started with "--minimized" when the user signs in.
#pragma once

#include "core/error.h"

namespace platform {

// Whether the entry that starts the program at sign-in is there.
bool GetAutoStart();

// Adds (with the running program's path) or removes that entry; removing a
// missing entry is no error.
core::Result<void> SetAutoStart(bool on);

}  // namespace platform
