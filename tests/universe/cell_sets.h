#pragma once

// What engines are compared by: their counters, and their live cells and records, sorted so that
// two engines' sets compare equal exactly when they hold the same cells.

#include <gtest/gtest.h>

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

// The counters of two universes: success when all agree, else the first that differs.
inline ::testing::AssertionResult SameCounters(const Universe& a, const Universe& b) {
  const auto differs = [](const char* name, auto x, auto y) {
    return ::testing::AssertionFailure() << name << " differs: " << x << " against " << y;
  };
  if (a.generation != b.generation) return differs("generation", a.generation, b.generation);
  if (a.population != b.population) return differs("population", a.population, b.population);
  if (a.recordCount != b.recordCount) return differs("recordCount", a.recordCount, b.recordCount);
  if (a.minX != b.minX) return differs("minX", a.minX, b.minX);
  if (a.minY != b.minY) return differs("minY", a.minY, b.minY);
  if (a.maxX != b.maxX) return differs("maxX", a.maxX, b.maxX);
  if (a.maxY != b.maxY) return differs("maxY", a.maxY, b.maxY);
  return ::testing::AssertionSuccess();
}

}  // namespace zelk::testing
