/*
 * Paints temporary marks straight into the viewport's pixel buffer and takes them off again.
 * FillCells and Outline turn cell coordinates into pixel rectangles through Edge, FillRect clips
 * these to the frame, and Put saves each pixel's value in saved_ before overwriting it. Remove
 * writes the values back, so it needs the buffer and gridWidth the marks were drawn with, before
 * other drawing touches those pixels.
 */
#include "view/frame_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelk {
namespace {

// Where the block of cell c begins along one axis, as the frame draws it; kept a little
// beyond the frame, so that the side of a rectangle reaching far off it is not drawn.
int64_t Edge(int64_t c, int64_t origin, int32_t scale, double d, int64_t limit) {
  double s = double(c) * d + double(origin);
  // Same shift as BlockStart in viewport.cpp, so marks land on the cells' own pixels: at scale -2
  // and origin 10, cell -3 gives 8.5 + 1 = 9.5, pixel 9.
  if (scale <= -2 && c < 0) s += 1.0;
  s = std::trunc(s);
  // Written as negated tests so that NaN is caught too; the cast below then sees only values it
  // can hold.
  if (!(s > -8.0)) return -8;
  if (!(s < double(limit + 8))) return limit + 8;
  return int64_t(s);
}

// Must agree with PlaceBlock. From scale 3 on, one pixel per cell is left to the grid line: scale
// 16 gives 15.
int32_t BlockSide(int32_t scale) { return scale <= 1 ? 1 : scale == 2 ? 2 : scale - 1; }

}  // namespace

void FrameOverlay::Put(const Viewport& view, int64_t x, int64_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= view.gridWidth || y >= view.gridHeight) return;
  const std::size_t index = std::size_t(y) * std::size_t(view.gridWidth) + std::size_t(x);
  uint32_t before;
  std::memcpy(&before, view.pixels + index * 4, 4);
  saved_.emplace_back(index, before);
  std::memcpy(view.pixels + index * 4, &colour, 4);
}

void FrameOverlay::FillRect(const Viewport& view, int64_t left, int64_t top, int64_t right, int64_t bottom,
                            uint32_t colour) {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, view.gridWidth);
  bottom = std::min<int64_t>(bottom, view.gridHeight);
  for (int64_t y = top; y < bottom; ++y) {
    for (int64_t x = left; x < right; ++x) Put(view, x, y, colour);
  }
}

void FrameOverlay::FillCells(const Viewport& view, const std::vector<CellKey>& offsets, CellKey base,
                             uint32_t colour) {
  if (view.pixels == nullptr) return;
  const double d = view.PixelsPerCell();
  const int32_t side = BlockSide(view.scale);
  for (CellKey offset : offsets) {
    // Unsigned addition wraps at the ends of the plane, where signed overflow would be undefined.
    const int32_t x = int32_t(uint32_t(base.x) + uint32_t(offset.x));
    const int32_t y = int32_t(uint32_t(base.y) + uint32_t(offset.y));
    const int64_t t = Edge(x, view.originX, view.scale, d, view.gridWidth);
    const int64_t v = Edge(y, view.originY, view.scale, d, view.gridHeight);
    if (t < 0 || v < 0 || t >= view.gridWidth || v >= view.gridHeight) continue;
    FillRect(view, t, v, t + side, v + side, colour);
  }
}

void FrameOverlay::Outline(const Viewport& view, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour) {
  if (view.pixels == nullptr) return;
  const double d = view.PixelsPerCell();
  const int64_t left = Edge(x0, view.originX, view.scale, d, view.gridWidth);
  const int64_t top = Edge(y0, view.originY, view.scale, d, view.gridHeight);
  // The last block's far side: where the next cell begins, less its grid line.
  const int64_t gap = view.scale >= 3 ? 1 : 0;
  // Zoomed out, both edges can fall on one pixel; left + 1 keeps the outline visible.
  const int64_t right = std::max(Edge(x1 + 1, view.originX, view.scale, d, view.gridWidth) - gap, left + 1);
  const int64_t bottom = std::max(Edge(y1 + 1, view.originY, view.scale, d, view.gridHeight) - gap, top + 1);
  const int64_t thick = 2;
  FillRect(view, left, top, right, std::min(top + thick, bottom), colour);
  FillRect(view, left, std::max(bottom - thick, top), right, bottom, colour);
  FillRect(view, left, top, std::min(left + thick, right), bottom, colour);
  FillRect(view, std::max(right - thick, left), top, right, bottom, colour);
}

void FrameOverlay::Remove(const Viewport& view) {
  if (view.pixels != nullptr) {
    // Newest first: corners of an outline are saved twice, the second time in the overlay's
    // colour, so the oldest value must be written last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) std::memcpy(view.pixels + it->first * 4, &it->second, 4);
  }
  saved_.clear();
}

}  // namespace zelk
