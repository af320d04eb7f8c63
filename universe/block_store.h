#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "universe/system_memory.h"

namespace zelk {

// Elements handed out from blocks that double from First elements to 2 MB each, taken zeroed from
// the system, so that a small pattern stays small. The elements never move; all are released
// together. T must be an implicit-lifetime type. Each 2 MB block is made resident by another
// thread ahead of the elements taken, so that a store growing fast (a load of millions of tiles)
// does not wait for its pages. Blocks lie on huge pages, which save misses of the translations,
// unless the system has been seen zeroing them slower than it gives pages of the usual size: the
// blocks are filled in order, so those then cost the less.
template <class T, std::size_t First>
class BlockStore {
  static constexpr std::size_t Largest = ((std::size_t{2} << 20) + sizeof(T) - 1) / sizeof(T);

 public:
  BlockStore() = default;
  ~BlockStore() { Release(); }
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  T* Take() {
    if (blocks_.empty() || used_ == blocks_.back().count) Grow();
    return blocks_.back().data + used_++;
  }

  void Release() noexcept {
    if (asked_) FaultsDone();
    asked_ = false;
    for (const Block& b : blocks_) FreeZeroed(b.data, b.count * sizeof(T));
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = 0;
  }

  // Every element taken so far, in order.
  template <class F>
  void ForEach(F&& f) const {
    for (const Block& b : blocks_) {
      const std::size_t n = &b == &blocks_.back() ? used_ : b.count;
      for (std::size_t i = 0; i < n; ++i) f(b.data[i]);
    }
  }

 private:
  struct Block {
    T* data;
    std::size_t count;
  };

  void Grow() {
    const std::size_t count = blocks_.empty() ? First : std::min(2 * blocks_.back().count, Largest);
    blocks_.reserve(blocks_.size() + 1);
    const std::size_t bytes = count * sizeof(T);
    const bool huge = count < Largest || !HugePagesSlow();
    void* data = huge ? AllocateZeroed(bytes) : AllocateZeroedSmallPages(bytes);
    blocks_.push_back(Block{static_cast<T*>(data), count});
    used_ = 0;
    // Elements are taken from the front while the other thread makes the pages ahead resident.
    if (count == Largest) {
      FaultInSoon(blocks_.back().data, bytes, huge);
      asked_ = true;
    }
  }

  std::vector<Block> blocks_;
  std::size_t used_ = 0;
  bool asked_ = false;  // a block of this store has been given to be made resident
};

}  // namespace zelk
