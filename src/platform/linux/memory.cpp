#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void TuneAllocatorForServer() {
  // Requests allocate and free similar amounts over and over; returning
  // that memory to the kernel each time costs page faults and TLB flushes
  // on every core, so keep it unless much more is free.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace platform
