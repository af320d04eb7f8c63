#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

// Zero-filled storage for a bucket array. A large array comes straight from the system, whose
// fresh pages are zero and cost nothing until touched; on Linux it is laid out for huge pages,
// so that a pattern scattering its records over the array faults in a few dozen pages rather
// than tens of thousands, and its lookups miss the TLB less. Throws std::bad_alloc.
uint32_t* AllocateZeroedBuckets(std::size_t count);
// count must be the one the array was allocated with.
void FreeZeroedBuckets(uint32_t* buckets, std::size_t count) noexcept;

}  // namespace zelk
