#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define TESS_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESS_OWN_ALLOCATOR 1
#endif

// mallinfo2 is glibc 2.33's.
#if defined(__GLIBC__) && !defined(TESS_OWN_ALLOCATOR) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define TESS_TUNE_HEAP 1
#endif

#ifdef TESS_TUNE_HEAP
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace tess {

#ifdef TESS_TUNE_HEAP
namespace {
// Holds the heap's free top down to a 2 MB boundary (see below); never freed.
void* filler = nullptr;
}  // namespace
#endif

void PrepareHeapForBatchWork(size_t bytes) {
#ifdef TESS_TUNE_HEAP
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (filler || bytes < kHugePage || bytes > (size_t{1} << 30)) return;
  // 32 MB is the largest mmap threshold glibc accepts; larger blocks are still mapped apart.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  // A 4 kB page once touched keeps its whole 2 MB range on small pages, so the heap must
  // grow and be marked for huge pages before anything is written past a 2 MB boundary.
  // The allocator writes a chunk's size just before the chunk's memory, and carves a block
  // from the start of its free top (which ends at the program break). A block reaching from
  // there to 16 bytes short of a 2 MB boundary past the break makes the heap grow by the pad
  // and leaves the top's header just below the boundary: from the boundary on, nothing is
  // touched until the madvise. The block stays allocated (untouched, it costs no memory).
  const uintptr_t brk = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t top = brk - mallinfo2().keepcost;
  const uintptr_t boundary = ((brk + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage;
  if (brk == static_cast<uintptr_t>(-1) || top % 16 != 0) return;
  void* const block = std::malloc(boundary - 16 - top - 8);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (!block || reinterpret_cast<uintptr_t>(block) != top + 16 || end <= boundary) {
    // Not the allocator this expects: the heap still keeps its memory, on small pages.
    std::free(block);
    return;
  }
  filler = block;
  const uintptr_t last = end & ~(kHugePage - 1);
  // Without transparent huge pages (or with them off) madvise fails and nothing is lost.
  if (last > boundary) madvise(reinterpret_cast<void*>(boundary), last - boundary, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

}  // namespace tess
