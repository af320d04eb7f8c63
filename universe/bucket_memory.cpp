#include "universe/bucket_memory.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelk {

#if defined(__linux__)

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// Arrays below a huge page stay with the heap, where a small map's buckets share pages.
bool FromSystem(std::size_t bytes) { return bytes >= HugePage; }

std::size_t Rounded(std::size_t bytes) { return (bytes + HugePage - 1) & ~(HugePage - 1); }

}  // namespace

uint32_t* AllocateZeroedBuckets(std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(uint32_t)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(uint32_t);
  if (!FromSystem(bytes)) {
    void* p = std::calloc(count, sizeof(uint32_t));
    if (!p) throw std::bad_alloc();
    return static_cast<uint32_t*>(p);
  }
  // Huge pages need an aligned start: map a huge page more than needed and trim both ends.
  const std::size_t length = Rounded(bytes);
  if (length + HugePage < length) throw std::bad_alloc();
  void* raw = mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HugePage - 1) & ~static_cast<std::uintptr_t>(HugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = HugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(p, length, MADV_HUGEPAGE);  // advice only: without huge pages the array still works
#endif
  return static_cast<uint32_t*>(p);
}

void FreeZeroedBuckets(uint32_t* buckets, std::size_t count) noexcept {
  if (!buckets) return;
  const std::size_t bytes = count * sizeof(uint32_t);
  if (!FromSystem(bytes)) {
    std::free(buckets);
    return;
  }
  munmap(buckets, Rounded(bytes));
}

#else

// calloc leaves the untouched part of a large array to the system's zero pages.
uint32_t* AllocateZeroedBuckets(std::size_t count) {
  void* p = std::calloc(count, sizeof(uint32_t));
  if (!p) throw std::bad_alloc();
  return static_cast<uint32_t*>(p);
}

void FreeZeroedBuckets(uint32_t* buckets, std::size_t) noexcept { std::free(buckets); }

#endif

}  // namespace zelk
