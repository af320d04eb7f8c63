#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "universe/universe.h"

namespace zelk::testing {

// A plain B3/S23 grid of width x height cells whose top left cell is (originX, originY) of the
// 32-bit plane; outside the window every cell is dead. It is the oracle for the sparse engine, valid
// while no live cell reaches the window's border.
class DenseLife {
 public:
  DenseLife(int32_t originX, int32_t originY, int width, int height)
      : originX_(originX), originY_(originY), width_(width), height_(height),
        cells_(static_cast<std::size_t>(width) * height, 0), next_(cells_.size(), 0) {}

  // Offsets from the origin, as the plane's coordinates (wrapping).
  CellKey KeyOf(int i, int j) const {
    return CellKey{static_cast<int32_t>(static_cast<uint32_t>(originX_) + static_cast<uint32_t>(i)),
                   static_cast<int32_t>(static_cast<uint32_t>(originY_) + static_cast<uint32_t>(j))};
  }

  bool Get(int i, int j) const { return cells_[Index(i, j)] != 0; }
  void Set(int i, int j, bool alive) { cells_[Index(i, j)] = alive ? 1 : 0; }

  // Only the live cells' bounding box, widened by one, can change.
  void Step() {
    std::fill(next_.begin(), next_.end(), 0);
    int loI = width_, hiI = -1, loJ = height_, hiJ = -1;
    for (int j = 0; j < height_; ++j)
      for (int i = 0; i < width_; ++i)
        if (cells_[Index(i, j)]) {
          loI = std::min(loI, i), hiI = std::max(hiI, i), loJ = std::min(loJ, j), hiJ = std::max(hiJ, j);
        }
    for (int j = std::max(0, loJ - 1); j <= std::min(height_ - 1, hiJ + 1); ++j) {
      for (int i = std::max(0, loI - 1); i <= std::min(width_ - 1, hiI + 1); ++i) {
        int n = 0;
        for (int dj = -1; dj <= 1; ++dj) {
          for (int di = -1; di <= 1; ++di) {
            if ((di || dj) && Inside(i + di, j + dj) && cells_[Index(i + di, j + dj)]) ++n;
          }
        }
        const bool alive = cells_[Index(i, j)] != 0;
        next_[Index(i, j)] = (n == 3 || (alive && n == 2)) ? 1 : 0;
      }
    }
    cells_.swap(next_);
  }

  // True while no live cell lies on the border, where the missing outside would falsify the rule.
  bool Valid() const {
    for (int i = 0; i < width_; ++i)
      if (Get(i, 0) || Get(i, height_ - 1)) return false;
    for (int j = 0; j < height_; ++j)
      if (Get(0, j) || Get(width_ - 1, j)) return false;
    return true;
  }

  std::set<std::pair<int32_t, int32_t>> LiveKeys() const {
    std::set<std::pair<int32_t, int32_t>> keys;
    for (int j = 0; j < height_; ++j)
      for (int i = 0; i < width_; ++i)
        if (Get(i, j)) keys.insert({KeyOf(i, j).x, KeyOf(i, j).y});
    return keys;
  }

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  bool Inside(int i, int j) const { return i >= 0 && j >= 0 && i < width_ && j < height_; }
  std::size_t Index(int i, int j) const { return static_cast<std::size_t>(j) * width_ + i; }

  int32_t originX_;
  int32_t originY_;
  int width_;
  int height_;
  std::vector<uint8_t> cells_;
  std::vector<uint8_t> next_;
};

inline std::set<std::pair<int32_t, int32_t>> LiveKeys(const Universe& u) {
  std::set<std::pair<int32_t, int32_t>> keys;
  u.ForEachLive([&](CellKey key) { keys.insert({key.x, key.y}); });
  return keys;
}

}  // namespace zelk::testing

namespace zelk::testing {

inline ::testing::AssertionResult MatchesReference(const Universe& u, const DenseLife& ref) {
  const auto engine = LiveKeys(u);
  const auto expected = ref.LiveKeys();
  if (engine == expected && u.population == static_cast<int32_t>(expected.size()))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "engine has " << engine.size() << " live cells (population " << u.population << "), reference "
          << expected.size();
  for (const auto& k : expected)
    if (!engine.count(k)) {
      failure << "; missing (" << k.first << ", " << k.second << ")";
      break;
    }
  for (const auto& k : engine)
    if (!expected.count(k)) {
      failure << "; extra (" << k.first << ", " << k.second << ")";
      break;
    }
  return failure;
}

}  // namespace zelk::testing
