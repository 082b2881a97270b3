#include "platform/memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define TESS_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESS_OWN_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && !defined(TESS_OWN_ALLOCATOR)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace tess {

void PrepareHeapForBatchWork(size_t bytes) {
#if defined(__GLIBC__) && !defined(TESS_OWN_ALLOCATOR)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < kHugePage || bytes > (size_t{1} << 30)) return;
  // 32 MB is the largest mmap threshold glibc accepts; larger blocks are still mapped apart.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  // A block larger than the heap's free top makes it grow now, by the pad; freed, it stays.
  void* const start = sbrk(0);
  // (volatile: the compiler would drop a malloc freed unused)
  void* volatile block = std::malloc(size_t{1} << 20);
  std::free(block);
  void* const end = sbrk(0);
  if (start == reinterpret_cast<void*>(-1) || end == reinterpret_cast<void*>(-1)) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(kHugePage - 1);
  // Without transparent huge pages (or with them off) madvise fails and nothing is lost.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

}  // namespace tess
