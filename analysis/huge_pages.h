// Memory for the analysis' large tables, in huge pages past their first
// quarter mebibyte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace talvik {

// Memory for the analysis' large tables. First touches of fresh pages cost
// dearly (on a virtual machine, over 10 µs a page), and a large site's
// tables are megabytes: past the first kSmallBytes they are asked for huge
// pages, one fault for 2 MiB rather than 512. A small site, and every fuzz
// input, stays within ordinary pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kSmallBytes = std::size_t{256} << 10;

// A whole number of huge pages, at least `bytes`.
constexpr std::size_t RoundedToHugePages(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

// Address space, readable and writable, made as touched; throws
// std::bad_alloc when there is none.
char* MapAddressSpace(std::size_t bytes);

// The one mapping of huge pages: `small` octets of ordinary pages, then
// `huge` (whole huge pages) that start on a 2 MiB boundary and are asked
// for huge pages (advice only: without it they are ordinary too). A huge
// page more is reserved so that the boundary falls inside.
struct HugePageMapping {
  char* reserved = nullptr;  // what was mapped
  std::size_t reserved_bytes = 0;
  char* base = nullptr;  // where the `small` octets begin
};
HugePageMapping MapHugePages(std::size_t small, std::size_t huge);

// `bytes` of address space, reserved and made as touched, whose first
// `small` octets are ordinary pages and the rest huge ones.
class LargeRegion {
 public:
  LargeRegion() = default;
  LargeRegion(std::size_t bytes, std::size_t small) : bytes_(bytes) {
    if (bytes_ == 0) return;
    if (bytes_ <= small) {
      reserved_ = base_ = MapAddressSpace(bytes_);
      return;
    }
    // Whole huge pages to the end: a part of one is made of ordinary pages.
    // The spare address space stays reserved, untouched: trimming it cost
    // two more calls a region.
    const HugePageMapping mapping = MapHugePages(small, RoundedToHugePages(bytes_ - small));
    reserved_ = mapping.reserved;
    bytes_ = mapping.reserved_bytes;
    base_ = mapping.base;
  }
  ~LargeRegion() {
    if (reserved_ != nullptr) munmap(reserved_, bytes_);
  }
  LargeRegion(LargeRegion&& other) noexcept
      : reserved_(std::exchange(other.reserved_, nullptr)),
        base_(std::exchange(other.base_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  LargeRegion& operator=(LargeRegion&& other) noexcept {
    std::swap(reserved_, other.reserved_);
    std::swap(base_, other.base_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }

  char* data() const { return base_; }

 private:
  char* reserved_ = nullptr;
  char* base_ = nullptr;
  std::size_t bytes_ = 0;  // reserved
};

// The allocator of the tables' arrays: one of kSmallBytes or more is a
// region of its own, in huge pages from its start.
template <typename T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallBytes) return std::allocator<T>{}.allocate(n);
    // The spare huge page is trimmed off: only the start is known when it is given back.
    const std::size_t rounded = RoundedToHugePages(bytes);
    const HugePageMapping mapping = MapHugePages(0, rounded);
    char* const raw = mapping.reserved;
    char* const start = mapping.base;
    if (start > raw) munmap(raw, static_cast<std::size_t>(start - raw));
    if (raw + kHugePageBytes > start) munmap(start + rounded, static_cast<std::size_t>(raw + kHugePageBytes - start));
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallBytes) return std::allocator<T>{}.deallocate(p, n);
    munmap(p, RoundedToHugePages(bytes));
  }
  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const { return true; }
};

}  // namespace talvik
