#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "universe/system_memory.h"

namespace zelk {

// NeighbourTables of eight record pointers, handed out from chunks and recycled through a
// free list threaded through their first entry; a birth and a death then cost no heap call.
template <class Cell>
class TablePool {
  // 2 MB of tables on a 64-bit build: one huge page.
  static constexpr std::size_t ChunkTables = 32768;

 public:
  Cell** Allocate() {
    if (freeHead_) {
      Cell** table = freeHead_;
      freeHead_ = reinterpret_cast<Cell**>(table[0]);
      return table;
    }
    if (chunks_.empty() || used_ == ChunkTables) {
      chunks_.push_back(AllocateChunk<Cell*, ChunkTables * 8>());
      used_ = 0;
    }
    return chunks_.back().get() + 8 * used_++;
  }

  void Free(Cell** table) {
    table[0] = reinterpret_cast<Cell*>(freeHead_);
    freeHead_ = table;
  }

  // Frees every table at once.
  void Clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    used_ = 0;
    freeHead_ = nullptr;
  }

 private:
  std::vector<ZeroedChunk<Cell*, ChunkTables * 8>> chunks_;
  std::size_t used_ = 0;
  Cell** freeHead_ = nullptr;
};

}  // namespace zelk
