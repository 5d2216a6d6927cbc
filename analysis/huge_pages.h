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

// `bytes` of address space, reserved and made as touched, whose first
// `small` octets are ordinary pages and the rest huge ones (advice only:
// without it they are ordinary too).
class LargeRegion {
 public:
  LargeRegion() = default;
  LargeRegion(std::size_t bytes, std::size_t small) : bytes_(bytes) {
    if (bytes_ == 0) return;
    if (bytes_ <= small) {
      reserved_ = base_ = Map(bytes_);
      return;
    }
    // Whole huge pages to the end: a part of one is made of ordinary pages.
    const std::size_t huge = (bytes_ - small + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    // Reserve a huge page more, and start where huge pages begin on a
    // 2 MiB boundary `small` octets in. The spare address space stays
    // reserved, untouched: trimming it cost two more calls a region.
    reserved_ = Map(small + huge + kHugePageBytes);
    bytes_ = small + huge + kHugePageBytes;
    const auto boundary = (reinterpret_cast<std::uintptr_t>(reserved_) + small + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    base_ = reinterpret_cast<char*>(boundary - small);
    madvise(base_ + small, huge, MADV_HUGEPAGE);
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
  static char* Map(std::size_t bytes) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(mapped);
  }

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
    // A huge page more, trimmed to the 2 MiB-aligned part: only its start
    // is known when it is given back.
    const std::size_t rounded = Rounded(bytes);
    void* mapped = mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const raw = static_cast<char*>(mapped);
    char* const start = reinterpret_cast<char*>(Rounded(reinterpret_cast<std::uintptr_t>(raw)));
    if (start > raw) munmap(raw, static_cast<std::size_t>(start - raw));
    if (raw + kHugePageBytes > start) munmap(start + rounded, static_cast<std::size_t>(raw + kHugePageBytes - start));
    madvise(start, rounded, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(start);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallBytes) return std::allocator<T>{}.deallocate(p, n);
    munmap(p, Rounded(bytes));
  }
  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const { return true; }

 private:
  static std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }
};

}  // namespace talvik
