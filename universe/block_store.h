#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "universe/system_memory.h"

namespace zelk {

// Elements handed out from blocks that double from First elements to a huge page each, taken zeroed
// from the system, so that a small pattern stays small and a large one lies on huge pages. The
// elements never move; all are released together. T must be an implicit-lifetime type.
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
    blocks_.push_back(Block{static_cast<T*>(AllocateZeroed(count * sizeof(T))), count});
    used_ = 0;
  }

  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

}  // namespace zelk
