#pragma once

#include <cstdint>
#include <vector>

#include "universe/universe.h"

namespace zelk {

// A client rectangle as the window system reports it (left and top are 0).
struct ClientRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Relates the cell plane to the pixels of the client area and keeps the frame's
// picture of the live cells up to date.
class Viewport final : public CellView {
 public:
  // Frames needing more counters than this are drawn without cells (about 16384 x 16384 pixels).
  static constexpr int64_t MaxCoverageCounters = int64_t{1} << 28;

  // maxCoverageCounters is MaxCoverageCounters in the program; tests may lower it.
  explicit Viewport(int64_t maxCoverageCounters = MaxCoverageCounters)
      : maxCoverageCounters_(maxCoverageCounters) {}

  int64_t originX = 0;
  int64_t originY = 0;
  int32_t scale = 16;  // >= 1: pixels per cell side; <= -2: cells per pixel side
  // needsFullRedraw (from CellView) starts true.
  bool panelShown = true;
  bool fitPending = false;
  bool autoscale = false;
  bool areaByLiving = false;
  uint8_t* pixels = nullptr;  // gridWidth x gridHeight pixels of 4 bytes: blue, green, red, unused

  int32_t gridWidth = 0;
  int32_t gridHeight = 0;

  double PixelsPerCell() const { return scale >= 1 ? double(scale) : -1.0 / scale; }

  void RedrawAll(const ClientRect& area, Universe& universe);
  void CellChanged(CellKey key, bool alive) override;

  CellKey CellAtPixel(int64_t px, int64_t py) const;
  bool IsOutOfRange(int64_t px, int64_t py) const;
  void ZoomIn(int64_t px, int64_t py);
  void ZoomOut(int64_t px, int64_t py);
  void FitToArea(const Universe& universe, int32_t clientWidth, int32_t clientHeight);

 // One counter per block origin, (gridWidth + 32) x (gridHeight + 32), rows top to bottom;
  // empty when the last full redraw could not allocate it.
  const std::vector<int32_t>& CoverageGrid() const { return coverageGrid_; }

 private:
  struct Block {
    int32_t t;
    int32_t v;
    int32_t side;
  };
  bool PlaceBlock(CellKey key, Block& block) const;
  bool AllocateCoverageGrid();
  uint8_t* WritablePixels() const;
  void FillBlock(uint8_t* frame, const Block& block, uint8_t value) const;
  void DrawGridLines(uint8_t* frame) const;

  std::vector<int32_t> coverageGrid_;
  int32_t coverageWidth_ = 0;  // the frame the coverage grid was built for
  int32_t coverageHeight_ = 0;
  int64_t maxCoverageCounters_;
};

// The zoom at which extentX x extentY cells (each 1 .. 2^32) fit width x height pixels.
int32_t ChooseFitScale(int64_t extentX, int64_t extentY, int32_t width, int32_t height);

}  // namespace zelk
