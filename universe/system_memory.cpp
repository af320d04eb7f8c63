#include "universe/system_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zelk {

#if defined(__linux__)

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// Blocks below a huge page stay with the heap, where small ones share pages.
bool FromSystem(std::size_t bytes) { return bytes >= HugePage; }

std::size_t PageRounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateZeroed(std::size_t bytes, bool faultIn) {
  if (!FromSystem(bytes)) {
    void* block = std::calloc(1, bytes);
    if (!block) throw std::bad_alloc();
    return block;
  }
  // Huge pages need an aligned start: map a huge page more than needed and trim both ends.
  // A part past the last whole huge page stays in small pages.
  const std::size_t length = PageRounded(bytes);
  if (length + HugePage < length) throw std::bad_alloc();
  void* raw = mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HugePage - 1) & ~static_cast<std::uintptr_t>(HugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = HugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(block, length, MADV_HUGEPAGE);  // advice only: without huge pages the block still works
#endif
  if (faultIn) {
    // A write per page; a read alone would only map the shared zero page.
    volatile unsigned char* bytesOf = static_cast<unsigned char*>(block);
    for (std::size_t at = 0; at < length; at += PageRounded(1)) bytesOf[at] = 0;
  }
  return block;
}

void FreeZeroed(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (FromSystem(bytes)) {
    munmap(block, PageRounded(bytes));
  } else {
    std::free(block);
  }
}

#else

// calloc leaves the untouched part of a large block to the system's zero pages.
void* AllocateZeroed(std::size_t bytes, bool) {
  void* block = std::calloc(1, bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void FreeZeroed(void* block, std::size_t) noexcept { std::free(block); }

#endif

}  // namespace zelk
