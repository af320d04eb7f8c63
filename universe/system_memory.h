#pragma once

#include <cstddef>
#include <memory>

namespace zelk {

// Zero-filled blocks for the map's buckets and the record and table chunks. A large block comes
// straight from the system, whose fresh pages are zero and cost nothing until touched; on Linux
// it is laid out for huge pages, so that records scattered over a large array fault in a few
// pages rather than tens of thousands and miss the TLB less; there, with faultIn, the pages are
// all made resident at once instead of at first touch. Throws std::bad_alloc.
void* AllocateZeroed(std::size_t bytes, bool faultIn = false);
// The same in pages of the usual size, for blocks that are filled in order: zeroing a huge page at
// its first touch can cost more than the misses of its translations save.
void* AllocateZeroedSmallPages(std::size_t bytes);
// bytes must be the size the block was allocated with.
void FreeZeroed(void* block, std::size_t bytes) noexcept;

// Asks for a block of AllocateZeroed (huge true) or AllocateZeroedSmallPages to be made resident
// by another thread, so that its first touches cost the caller no fault. Advice only: where it
// cannot be done, nothing happens. Before such a block is freed, FaultsDone must have been called.
// False when it is not taken: the caller may then fault the block in itself (FaultIn).
bool FaultInSoon(void* block, std::size_t bytes, bool huge) noexcept;
// Makes a block of AllocateZeroed resident now, on this thread.
void FaultIn(void* block, std::size_t bytes) noexcept;
// Waits until no fault-in asked for is still running or waiting.
void FaultsDone() noexcept;
// True when the last huge pages made resident that way came slower than pages of the usual size
// do: a system that backs its memory lazily may zero each huge page at a fraction of the speed.
bool HugePagesSlow() noexcept;

template <class T, std::size_t Count>
struct ZeroedFree {
  void operator()(T* block) const noexcept { FreeZeroed(block, Count * sizeof(T)); }
};

// A fixed number of elements of an implicit-lifetime type, zero-filled.
template <class T, std::size_t Count>
using ZeroedChunk = std::unique_ptr<T[], ZeroedFree<T, Count>>;

template <class T, std::size_t Count>
ZeroedChunk<T, Count> AllocateChunk() {
  return ZeroedChunk<T, Count>(static_cast<T*>(AllocateZeroed(Count * sizeof(T))));
}

}  // namespace zelk
