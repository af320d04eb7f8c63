#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "bench/reference_life.h"

namespace bench {

using Cells = std::vector<reference::Key>;

inline Cells RPentomino() { return reference::ParseRle("b2o$2o$bo!"); }
inline Cells Acorn() { return reference::ParseRle("bo$3bo$2o2b3o!"); }

inline Cells GosperGliderGun() {
  return reference::ParseRle(
      "24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!");
}

// Each cell alive with probability one half; mt19937's sequence is fixed by the standard,
// so the soup is the same on every platform.
inline Cells Soup(int32_t side, uint32_t seed = 20261222) {
  std::mt19937 random(seed);
  Cells cells;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      if (random() & 1u) cells.push_back({x, y});
    }
  }
  return cells;
}

// side x side blocks, two dead columns and rows apart: nothing changes after the load.
inline Cells BlockField(int32_t side) {
  Cells cells;
  for (int32_t by = 0; by < side; ++by) {
    for (int32_t bx = 0; bx < side; ++bx) {
      for (int32_t d = 0; d < 4; ++d) cells.push_back({bx * 4 + (d & 1), by * 4 + (d >> 1)});
    }
  }
  return cells;
}

// side x side blinkers: every generation changes the same number of cells.
inline Cells BlinkerField(int32_t side) {
  Cells cells;
  for (int32_t by = 0; by < side; ++by) {
    for (int32_t bx = 0; bx < side; ++bx) {
      for (int32_t d = 0; d < 3; ++d) cells.push_back({bx * 5 + d, by * 5 + 1});
    }
  }
  return cells;
}

}  // namespace bench
