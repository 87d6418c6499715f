#include "platform/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace varnok::platform {

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr size_t kLargeBlock = size_t{4} << 20;
}  // namespace

void adviseLargeBlock(void* block, size_t n) {
#ifdef MADV_HUGEPAGE
  if (!block || n < kLargeBlock) return;
  // Only the huge-page-aligned inside of the block can be advised.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + n) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)n;
#endif
}

void adviseGrowingBlock(void* block, size_t n) {
#ifdef MADV_HUGEPAGE
  if (!block || n < kLargeBlock) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + n + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)n;
#endif
}

}  // namespace varnok::platform
