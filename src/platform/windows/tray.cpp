#include "platform/tray.h"

namespace platform {

// The tray lives beside the window shell, which Windows does not have here.
core::Result<std::unique_ptr<Tray>> StartTray(TrayOptions) { return core::Fail("no tray on this system"); }

}  // namespace platform
