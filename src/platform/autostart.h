// Start on boot: the program starts, minimized, when the user signs in.
// Linux keeps an XDG autostart entry ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart); Windows the value "Wanderkin" under the user's Run key.
#pragma once

#include "core/error.h"

namespace platform {

// True when the entry can be read; false on any failure.
bool GetAutoStart();

// On writes the entry, starting the running program's file with
// "--minimized" (turning it on again rewrites it with the current path);
// off removes it, and a missing entry is no error. The error texts are
// shown to the user as they are.
core::Result<void> SetAutoStart(bool on);

}  // namespace platform
