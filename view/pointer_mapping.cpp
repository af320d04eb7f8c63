/*
 * Maps client pixels to cells and changes the zoom. On each axis a cell begins near pixel origin +
 * cell * d, with d the pixels per cell; CellAtPixel and IsOutOfRange invert this. ZoomIn and
 * ZoomOut step scale, then move the origin to hold the given pixel's place in the plane, while
 * FitToArea takes its scale from ChooseFitScale. Scale skips 0 and -1 throughout. Only FitToArea
 * sets needsFullRedraw here.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "view/viewport.h"

namespace zelk {
namespace {

constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();

// p - origin; falls back to double arithmetic where the 64-bit difference would overflow.
double Difference(int64_t p, int64_t origin) {
  constexpr int64_t low = std::numeric_limits<int64_t>::min();
  constexpr int64_t high = std::numeric_limits<int64_t>::max();
  // The sign of origin is tested first so that low + origin and high + origin cannot overflow
  // themselves.
  if ((origin > 0 && p < low + origin) || (origin < 0 && p > high + origin)) {
    return static_cast<double>(p) - static_cast<double>(origin);
  }
  return static_cast<double>(p - origin);
}

int32_t CellOnAxis(int64_t p, int64_t origin, int32_t scale, double d) {
  const double delta = Difference(p, origin);
  const double w = delta / d;
  // Zoomed out, negative offsets move one cell further to undo the shift in BlockStart: at scale
  // -2, delta -1 gives w = -2 and cell -3.
  const double c = scale >= 1 ? std::floor(w) : std::trunc(delta >= 0 ? w : w - 1.0);
  // Int32Min is also a real coordinate, so the result alone does not tell a miss; IsOutOfRange is
  // the separate test.
  if (!(c >= -2147483648.0 && c <= 2147483647.0)) return Int32Min;
  return static_cast<int32_t>(c);
}

bool AxisOutOfRange(int64_t p, int64_t origin, double d) {
  const double delta = Difference(p, origin);
  const double w = delta / d;
  return delta < 0 ? w - 1.0 < -2147483648.0 : w > 2147483647.0;
}

// Truncation toward zero, saturating where the value leaves the 64-bit range.
int64_t TruncateToInt64(double value) {
  // The bound is 2^63, which a double holds exactly, unlike the largest int64_t. NaN ends up at
  // the minimum.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (!(value >= -9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

double PixelsPerCellOf(int32_t scale) { return scale >= 1 ? double(scale) : -1.0 / scale; }

}  // namespace

CellKey Viewport::CellAtPixel(int64_t px, int64_t py) const {
  const double d = PixelsPerCell();
  return CellKey{CellOnAxis(px, originX, scale, d), CellOnAxis(py, originY, scale, d)};
}

bool Viewport::IsOutOfRange(int64_t px, int64_t py) const {
  const double d = PixelsPerCell();
  return AxisOutOfRange(px, originX, d) || AxisOutOfRange(py, originY, d);
}

void Viewport::ZoomIn(int64_t px, int64_t py) {
  if (scale >= 32) return;
  const double d = PixelsPerCell();
  // Taken before scale changes. With px 100, originX 20 and scale 16, u is 5; at scale 17 the
  // origin becomes 100 - 85 = 15, and pixel 100 is still 5 cells along.
  const double u = Difference(px, originX) / d;
  const double w = Difference(py, originY) / d;
  scale = scale == -2 ? 1 : scale < -32 ? scale / 2 : scale + 1;
  const double next = PixelsPerCellOf(scale);
  originX = TruncateToInt64(static_cast<double>(px) - u * next);
  originY = TruncateToInt64(static_cast<double>(py) - w * next);
}

void Viewport::ZoomOut(int64_t px, int64_t py) {
  // Stops the doubling below before it could overflow; ChooseFitScale can still go farther out, to
  // Int32Min.
  if (scale <= -1073741824) return;
  const double d = PixelsPerCell();
  const double u = Difference(px, originX) / d;
  const double w = Difference(py, originY) / d;
  // Mirrors ZoomIn: single steps down to -32, then doubling to -64, -128 and so on.
  scale = scale == 1 ? -2 : scale <= -32 ? scale * 2 : scale - 1;
  const double next = PixelsPerCellOf(scale);
  originX = TruncateToInt64(static_cast<double>(px) - u * next);
  originY = TruncateToInt64(static_cast<double>(py) - w * next);
}

int32_t ChooseFitScale(int64_t extentX, int64_t extentY, int32_t width, int32_t height) {
  const double ry = double(height) / double(extentY);
  const double rx = double(width) / double(extentX);
  // The tighter axis decides.
  double q = std::min(ry, rx);
  if (q > 32) q = 32;
  // An empty area (and anything that is not a positive ratio) gets the farthest zoom.
  if (!(q > 0)) return Int32Min;
  if (q >= 1) return static_cast<int32_t>(std::floor(q));
  // Rounds to more cells per pixel: 1000 cells on 400 pixels give q = 0.4, then -3.5, so -3. Any q
  // below 1 yields -2 or less.
  const double cellsPerPixel = std::trunc(-1.0 / q - 1.0);
  if (cellsPerPixel < -2147483648.0) return Int32Min;
  const int32_t wanted = static_cast<int32_t>(cellsPerPixel);
  if (wanted >= -32) return wanted;
  // Beyond -32 only the powers of two that zooming uses are chosen: -100 becomes -128.
  int64_t step = -64;
  while (step > wanted) step *= 2;
  return static_cast<int32_t>(step);
}

void Viewport::FitToArea(const Universe& universe, int32_t clientWidth, int32_t clientHeight) {
  // Widened because a full axis spans 2^32 cells. The reset bounds of an empty universe give a
  // negative extent, hence the farthest zoom.
  const int64_t extentX = int64_t{universe.maxX} - universe.minX + 1;
  const int64_t extentY = int64_t{universe.maxY} - universe.minY + 1;
  const int32_t fitted = ChooseFitScale(extentX, extentY, clientWidth, clientHeight);
  if (fitted != scale) {
    scale = fitted;
    needsFullRedraw = true;
  }
  int64_t x;
  int64_t y;
  if (scale >= 1) {
    x = -(int64_t{universe.minX} * scale);
    y = -(int64_t{universe.minY} * scale);
  } else {
    // The division truncates, and scale is at most -2 here, so even the lowest minX cannot
    // overflow.
    x = int64_t{universe.minX / scale} + 1;
    y = int64_t{universe.minY / scale} + 1;
  }
  if (x != originX || y != originY) {
    originX = x;
    originY = y;
    needsFullRedraw = true;
  }
  fitPending = false;
}

}  // namespace zelk
