// The process's heap as the operating system sees it.
#pragma once

namespace platform {

// Sets the allocator up for a long-running server (fewer arenas, memory
// kept between requests instead of returned on every free).
void TuneAllocatorForServer();

// Hands freed heap memory back to the system, also from the middle of the
// heap: after a surge the program should look as small as it is.
void ReleaseFreeMemory();

}  // namespace platform
