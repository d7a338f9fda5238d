// The host's defaults on the running system, apart from app.cpp so that
// tests, which bring their own, need no window platform.
#include "desktop/app.h"
#include "platform/autostart.h"
#include "platform/process.h"

namespace desktop {

System SystemDefaults() {
  return {.getAutoStart = platform::GetAutoStart,
          .setAutoStart = platform::SetAutoStart,
          .executablePath = platform::ExecutablePath,
          .startDetached = platform::StartDetached,
          .setDataDirPointer = config::SetDataDirPointer};
}

}  // namespace desktop
