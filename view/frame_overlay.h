#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "universe/universe.h"
#include "view/viewport.h"

namespace zelk {

// Marks drawn over the frame's cells for one paint (a floating paste, the selection), and
// taken off again once the frame has been shown, so that the kept frame stays the cells alone
// for the engine's incremental drawing.
class FrameOverlay {
 public:
  // Colours as the frame stores them: blue, green, red, unused.
  static constexpr uint32_t PasteColour = 0x00D07020;
  static constexpr uint32_t SelectionColour = 0x000060E0;

  // The blocks of cells at base + offset.
  void FillCells(const Viewport& view, const std::vector<CellKey>& offsets, CellKey base, uint32_t colour);
  // A two-pixel frame just inside the blocks of the rectangle of cells x0..x1, y0..y1.
  void Outline(const Viewport& view, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour);
  // Gives the covered pixels back.
  void Remove(const Viewport& view);
  bool Empty() const { return saved_.empty(); }

 private:
  void Put(const Viewport& view, int64_t x, int64_t y, uint32_t colour);
  void FillRect(const Viewport& view, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour);

  std::vector<std::pair<std::size_t, uint32_t>> saved_;  // pixel index and its colour before
};

}  // namespace zelk
