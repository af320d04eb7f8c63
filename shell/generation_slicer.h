#pragma once

#include <algorithm>
#include <cstdint>

namespace zelk {

// Work of a run tick done in one timer event before the window gets its messages again.
inline constexpr uint32_t SliceBudgetMs = 50;
// A slice ends once this much of it is spent: a chunk for the little left would cost the
// engine's work per call (reporting the changes, setting up the first generation) for little.
inline constexpr uint32_t SliceEndMs = SliceBudgetMs - SliceBudgetMs / 4;

// Sizes the chunks of generations that a slice hands to Step, from the rate the last chunk
// was computed at. The clock counts whole milliseconds, so a chunk read as d ms may have
// taken almost d + 1: the rate is taken over d + 1, which never overestimates it. A chunk
// grows at most to twice the largest one seen, so that a rate read off tiny chunks (or off
// a coarse clock) cannot order a huge one.
class GenerationSlicer {
 public:
  // The next chunk, at most owed, for a slice with leftMs of its budget left.
  uint64_t NextChunk(uint64_t owed, uint32_t leftMs) const {
    uint64_t chunk = 1;
    if (largest_ > 0) {
      const double fits = perMs_ * double(leftMs);
      const uint64_t cap = largest_ > UINT64_MAX / 2 ? UINT64_MAX : 2 * largest_;
      chunk = fits >= double(cap) ? cap : std::max<uint64_t>(uint64_t(fits), 1);
    }
    return std::min(chunk, owed);
  }

  // generations: what the chunk computed, which is less than asked when the engine stopped at
  // the slice's deadline.
  void ChunkDone(uint64_t generations, uint32_t elapsedMs) {
    perMs_ = double(generations) / (double(elapsedMs) + 1.0);
    largest_ = std::max(largest_, generations);
  }

  // The pattern changed other than by stepping: what was measured says nothing of it now.
  void Forget() {
    perMs_ = 0;
    largest_ = 0;
  }

 private:
  double perMs_ = 0;
  uint64_t largest_ = 0;
};

}  // namespace zelk
