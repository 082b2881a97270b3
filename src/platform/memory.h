// The heap of a short-lived process that loads and writes one large model.
#pragma once

#include <cstddef>

namespace tess {

// Sets the C library's allocator up for a process that reads and writes a model of some
// megabytes and then exits: every allocation up to 32 MB comes from the main heap, freed
// memory stays there for the next allocation instead of going back to the system, and the
// heap grows at once by `bytes`, asking the kernel for 2 MB pages for it. Touching fresh
// memory then costs one page fault per 2 MB instead of one per 4 kB, which is most of the
// time a conversion of a few megabytes takes on a virtual machine. Nothing else changes:
// memory is only mapped, not used, until touched. Does nothing outside glibc and under
// sanitizers (they bring their own allocator). Call it once, early, before threads start.
void PrepareHeapForBatchWork(size_t bytes = size_t{64} << 20);

}  // namespace tess
