/*
 * Fills universes from cell lists or file bytes and reads them back as sorted vectors, so that
 * tests can compare patterns with a plain equality check, whatever order a universe visits its
 * cells in.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "patterns/rle.h"

namespace zelk {

// Has to be in the namespace of CellKey, because GoogleTest looks it up through the type of its
// argument.
inline void PrintTo(CellKey key, std::ostream* out) { *out << "(" << key.x << ", " << key.y << ")"; }

}  // namespace zelk

namespace zelk::testing {

struct RowMajor {
  bool operator()(CellKey a, CellKey b) const { return a.y != b.y ? a.y < b.y : a.x < b.x; }
};

inline std::vector<CellKey> LiveCells(const Universe& universe) {
  std::vector<CellKey> cells;
  universe.ForEachLive([&](CellKey key) { cells.push_back(key); });
  std::sort(cells.begin(), cells.end(), RowMajor{});
  return cells;
}

// The cells moved so that their box starts at (0, 0), with 32-bit wrap-around.
inline std::vector<CellKey> MovedToCorner(std::vector<CellKey> cells) {
  if (cells.empty()) return cells;
  int32_t minX = cells[0].x;
  int32_t minY = cells[0].y;
  for (CellKey c : cells) {
    minX = std::min(minX, c.x);
    minY = std::min(minY, c.y);
  }
  for (CellKey& c : cells) {
    // Subtracting as unsigned wraps where signed subtraction would be undefined: with minX at
    // -2147483648, x = 2147483647 gives 4294967295, which is stored as -1.
    c.x = static_cast<int32_t>(static_cast<uint32_t>(c.x) - static_cast<uint32_t>(minX));
    c.y = static_cast<int32_t>(static_cast<uint32_t>(c.y) - static_cast<uint32_t>(minY));
  }
  std::sort(cells.begin(), cells.end(), RowMajor{});
  return cells;
}

inline void MakeAlive(Universe& universe, Viewport& viewport, const std::vector<CellKey>& cells) {
  for (CellKey c : cells) universe.EditCell(false, viewport, c.x, c.y);
}

// Loads bytes as a file's content; returns ReadRleFile's result.
inline int LoadBytes(Universe& universe, Viewport& viewport, const std::string& bytes,
                     ClientRect area = {0, 0, 1000, 800}) {
  auto input = RleInput::FromBytes(bytes);
  return ReadRleFile(universe, viewport, *input, area).stopped;
}

}  // namespace zelk::testing
