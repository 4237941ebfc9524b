/*
 * Gives free heap pages back to the system, and asks for huge pages over a buffer's whole 2 MiB
 * blocks.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace glyphbarn_lib::platform {

void return_free_memory() { ::malloc_trim(0); }

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Both ends are rounded inward: a 5 MiB buffer starting at 1 MiB is advised from 2 to 6 MiB.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (begin + size) & ~(kHuge - 1);
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace glyphbarn_lib::platform
