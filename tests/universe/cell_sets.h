#pragma once

// The sets of cells an engine is compared by: its live cells and its records, sorted so that two
// engines' sets compare equal exactly when they hold the same cells.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "universe/universe.h"

namespace zelk::testing {

using Cells = std::vector<CellKey>;

inline CellKey Offset(CellKey base, int64_t dx, int64_t dy) {
  return CellKey{static_cast<int32_t>(static_cast<uint32_t>(base.x) + static_cast<uint32_t>(dx)),
                 static_cast<int32_t>(static_cast<uint32_t>(base.y) + static_cast<uint32_t>(dy))};
}

// Row by row, from the top.
inline bool Before(CellKey a, CellKey b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

inline Cells LiveCells(const Universe& universe) {
  Cells cells;
  universe.ForEachLive([&](CellKey key) { cells.push_back(key); });
  std::sort(cells.begin(), cells.end(), Before);
  return cells;
}

// D(G) of the engine's record seeds: the records themselves.
inline Cells RecordCells(const Universe& universe) {
  Cells cells;
  universe.ForEachRecordSeed([&](CellKey key) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) cells.push_back(Offset(key, dx, dy));
    }
  });
  std::sort(cells.begin(), cells.end(), Before);
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

}  // namespace zelk::testing
