#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "universe/system_memory.h"

namespace zelk {

// Elements handed out from blocks that double from First elements to 2 MB each, taken zeroed from
// the system, so that a small pattern stays small. The elements never move; all are released
// together. T must be an implicit-lifetime type. Blocks are filled in order, so they lie on pages of
// the usual size: huge pages, zeroed whole at their first touch, cost a sparse load more than they
// save. From the first 2 MB block on, the next one is taken ahead and made resident by another
// thread, so that a store growing fast (a load of millions of tiles) does not wait for its pages.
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
    GiveBack();
    short_ = false;
    for (const Block& b : blocks_) FreeZeroed(b.data, b.count * sizeof(T));
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = 0;
  }

  // Memory has run out: the block taken ahead goes back, and none is taken ahead until the
  // store is released, so that what is left serves the elements themselves.
  void GiveBack() noexcept {
    if (asked_) FaultsDone();
    asked_ = false;
    if (spare_) FreeZeroed(spare_, Largest * sizeof(T));
    spare_ = nullptr;
    short_ = true;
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
    T* data = count == Largest && spare_ ? spare_ : static_cast<T*>(AllocateZeroedSmallPages(count * sizeof(T)));
    if (data == spare_) spare_ = nullptr;
    blocks_.push_back(Block{data, count});
    used_ = 0;
    if (count == Largest && !short_) {
      // Without room for the next block nothing is lost: it is taken when needed, as before.
      try {
        spare_ = static_cast<T*>(AllocateZeroedSmallPages(Largest * sizeof(T)));
      } catch (const std::bad_alloc&) {
        return;
      }
      FaultInSoon(spare_, Largest * sizeof(T));
      asked_ = true;
    }
  }

  std::vector<Block> blocks_;
  std::size_t used_ = 0;
  T* spare_ = nullptr;  // the next block of Largest elements, taken ahead
  bool asked_ = false;  // a block of this store has been given to be made resident
  bool short_ = false;  // memory has run out since the store was last released
};

}  // namespace zelk
