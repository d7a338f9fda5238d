#include "platform/memory.h"

namespace platform {

// The Windows heap needs no tuning for us, and returns freed memory itself.
void TuneAllocatorForServer() {}
void ReleaseFreeMemory() {}

}  // namespace platform
