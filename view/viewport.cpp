#include "view/viewport.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace zelk {
namespace {

// Room on the left and at the top for blocks that begin outside the frame: the largest block side.
constexpr int32_t Margin = 32;

int32_t FrameSide(int32_t low, int32_t high) {
  const int64_t side = int64_t{high} - low + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(side, 0, std::numeric_limits<int32_t>::max()));
}

// Where a cell's block begins along one axis; false when that lies outside int32.
bool BlockStart(int32_t c, int64_t origin, int32_t scale, double d, int32_t& start) {
  double s = c * d + static_cast<double>(origin);
  if (scale <= -2 && c < 0) s += 1.0;
  // Tested before converting: the truncation of anything outside this range is undefined.
  if (!(s > -2147483649.0 && s < 2147483648.0)) return false;
  start = static_cast<int32_t>(s);
  return true;
}

uint8_t GridGrey(int32_t scale) { return static_cast<uint8_t>(scale > 16 ? 222 : (16 - scale) * 32 / 14 + 222); }

// The residue of origin - 1 modulo scale, in [0, scale).
int32_t FirstGridLine(int64_t origin, int32_t scale) {
  int64_t line = origin % scale - 1 - scale;
  while (line < 0) line += scale;
  return static_cast<int32_t>(line);
}

}  // namespace

bool Viewport::PlaceBlock(CellKey key, Block& block) const {
  const double d = PixelsPerCell();
  if (!BlockStart(key.x, originX, scale, d, block.t) || !BlockStart(key.y, originY, scale, d, block.v)) return false;
  block.side = scale <= 1 ? 1 : scale == 2 ? 2 : scale - 1;
  // Never below the margin, whatever a caller has put into scale.
  const int32_t lowest = scale >= 1 ? -std::min(scale, Margin) : -1;
  return block.t >= lowest && block.v >= lowest && block.t < gridWidth && block.v < gridHeight;
}

bool Viewport::AllocateCoverageGrid() {
  const int64_t count = (int64_t{gridWidth} + Margin) * (int64_t{gridHeight} + Margin);
  if (count > maxCoverageCounters_ ||
      static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(int32_t)) {
    return false;
  }
  try {
    coverageGrid_.assign(static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    std::vector<int32_t>().swap(coverageGrid_);
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  coverageWidth_ = gridWidth;
  coverageHeight_ = gridHeight;
  return true;
}

uint8_t* Viewport::WritablePixels() const {
  const uint64_t bytes = uint64_t(gridWidth) * uint64_t(gridHeight) * 4;
  if (pixels == nullptr || bytes == 0 || bytes > std::numeric_limits<size_t>::max()) return nullptr;
  return pixels;
}

void Viewport::FillBlock(uint8_t* frame, const Block& block, uint8_t value) const {
  const int32_t left = std::max(block.t, 0);
  const int32_t top = std::max(block.v, 0);
  const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t{block.t} + block.side, gridWidth));
  const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{block.v} + block.side, gridHeight));
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = frame + (size_t(y) * size_t(gridWidth) + size_t(left)) * 4;
    for (int32_t x = left; x < right; ++x, p += 4) p[0] = p[1] = p[2] = value;
  }
}

void Viewport::DrawGridLines(uint8_t* frame) const {
  const uint8_t grey = GridGrey(scale);
  for (int64_t y = FirstGridLine(originY, scale); y < gridHeight; y += scale) {
    uint8_t* p = frame + size_t(y) * size_t(gridWidth) * 4;
    for (int32_t x = 0; x < gridWidth; ++x, p += 4) p[0] = p[1] = p[2] = grey;
  }
  for (int64_t x = FirstGridLine(originX, scale); x < gridWidth; x += scale) {
    uint8_t* p = frame + size_t(x) * 4;
    for (int32_t y = 0; y < gridHeight; ++y, p += size_t(gridWidth) * 4) p[0] = p[1] = p[2] = grey;
  }
}

void Viewport::RedrawAll(const ClientRect& area, Universe& universe) {
  gridWidth = FrameSide(area.left, area.right);
  gridHeight = FrameSide(area.top, area.bottom);
  if (areaByLiving) {
    universe.minX = universe.minY = std::numeric_limits<int32_t>::max();
    universe.maxX = universe.maxY = std::numeric_limits<int32_t>::min();
  }
  if (!needsFullRedraw) return;

  // The old grid goes first so that the two never have to fit in memory together.
  std::vector<int32_t>().swap(coverageGrid_);
  coverageWidth_ = coverageHeight_ = 0;
  // Without a coverage grid no cell could ever be erased again, so none is drawn.
  const bool counting = AllocateCoverageGrid();
  uint8_t* frame = WritablePixels();
  if (scale >= 3 && frame != nullptr) DrawGridLines(frame);

  universe.ForEachLive([&](CellKey key) {
    Block block;
    if (counting && PlaceBlock(key, block)) {
      if (frame != nullptr) FillBlock(frame, block, 0);
      ++coverageGrid_[size_t(block.v + Margin) * (size_t(gridWidth) + Margin) + size_t(block.t + Margin)];
    }
    if (areaByLiving) {
      universe.minX = std::min(universe.minX, key.x);
      universe.minY = std::min(universe.minY, key.y);
      universe.maxX = std::max(universe.maxX, key.x);
      universe.maxY = std::max(universe.maxY, key.y);
    }
  });
}

void Viewport::CellChanged(CellKey key, bool alive) {
  // A frame size recorded without a rebuild would not match the counters.
  if (coverageGrid_.empty() || coverageWidth_ != gridWidth || coverageHeight_ != gridHeight) return;
  Block block;
  if (!PlaceBlock(key, block)) return;
  int32_t& count = coverageGrid_[size_t(block.v + Margin) * (size_t(gridWidth) + Margin) + size_t(block.t + Margin)];
  count += alive ? 1 : -1;
  uint8_t* frame = WritablePixels();
  if (frame == nullptr) return;
  if (count == 1) FillBlock(frame, block, 0);
  if (count == 0) FillBlock(frame, block, 255);
}

}  // namespace zelk
