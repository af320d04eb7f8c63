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

  // Room for count more elements, so that the next count Takes cannot fail. Throws
  // std::bad_alloc, and then nothing is taken.
  void Reserve(std::size_t count) {
    std::size_t room = blocks_.empty() ? 0 : blocks_.back().count - used_;
    for (const Block& b : spare_) room += b.count;
    spare_.reserve(spare_.size() + (count > room ? (count - room) / Largest + 2 : 0));
    while (room < count) {
      spare_.push_back(NewBlock(NextCount()));
      room += spare_.back().count;
    }
  }

  void Release() noexcept {
    if (asked_) FaultsDone();
    asked_ = false;
    for (const Block& b : blocks_) FreeZeroed(b.data, b.count * sizeof(T));
    for (const Block& b : spare_) FreeZeroed(b.data, b.count * sizeof(T));
    blocks_.clear();
    blocks_.shrink_to_fit();
    spare_.clear();
    spare_.shrink_to_fit();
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
    bool huge;
  };

  Block NewBlock(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    const bool huge = count < Largest || !HugePagesSlow();
    void* data = huge ? AllocateZeroed(bytes) : AllocateZeroedSmallPages(bytes);
    return Block{static_cast<T*>(data), count, huge};
  }

  // The size of the block after the last one, reserved or in use.
  std::size_t NextCount() const {
    const Block* last = !spare_.empty() ? &spare_.back() : !blocks_.empty() ? &blocks_.back() : nullptr;
    return last ? std::min(2 * last->count, Largest) : First;
  }

  void Grow() {
    blocks_.reserve(blocks_.size() + 1);
    if (!spare_.empty()) {
      blocks_.push_back(spare_.front());
      spare_.erase(spare_.begin());
    } else {
      blocks_.push_back(NewBlock(NextCount()));
    }
    used_ = 0;
    // Elements are taken from the front while the other thread makes the pages ahead resident.
    const Block& b = blocks_.back();
    if (b.count == Largest) {
      FaultInSoon(b.data, b.count * sizeof(T), b.huge);
      asked_ = true;
    }
  }

  std::vector<Block> blocks_;
  std::vector<Block> spare_;  // reserved, in the order they are to be used
  std::size_t used_ = 0;
  bool asked_ = false;  // a block of this store has been given to be made resident
};

}  // namespace zelk
