#include "platform/window.h"

namespace platform {

// The web-view host for Windows is not part of this build.
core::Result<void> RunWindow(WindowOptions) { return core::Fail("no window shell on this system"); }

}  // namespace platform
