/*
 * Reserves anonymous address space without committing memory, and lays it out so that a stretch
 * after `small` octets begins on a 2 MiB boundary and is advised for huge pages.
 */
#include "analysis/huge_pages.h"

namespace talvik {

char* MapAddressSpace(std::size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(mapped);
}

HugePageMapping MapHugePages(std::size_t small, std::size_t huge) {
  HugePageMapping mapping;
  mapping.reserved_bytes = small + huge + kHugePageBytes;
  mapping.reserved = MapAddressSpace(mapping.reserved_bytes);
  // With `small` 0x40000 and reserved at 0x7f0000100000, the boundary is 0x7f0000200000 and base
  // 0x7f00001c0000; the extra reserved huge page keeps `huge` octets inside.
  const auto boundary = RoundedToHugePages(reinterpret_cast<std::uintptr_t>(mapping.reserved) + small);
  mapping.base = reinterpret_cast<char*>(boundary - small);
  madvise(mapping.base + small, huge, MADV_HUGEPAGE);
  return mapping;
}

}  // namespace talvik
