/*
 * Checks how a viewport turns pixels into cells, moves along its zoom steps and fits a box into a
 * window. A positive scale is pixels per cell and a negative one is cells per pixel, so 16
 * enlarges and -4 reduces. Tables of cases feed the viewports that At builds, and the extreme
 * inputs probe 64-bit differences and results beyond 32 bits. Zooming keeps the point under the
 * pointer in place, up to truncation of the origin.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "view/viewport.h"

namespace zelk {
namespace {

constexpr int64_t I64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t I64Max = std::numeric_limits<int64_t>::max();
constexpr int32_t I32Min = std::numeric_limits<int32_t>::min();

Viewport At(int32_t scale, int64_t originX, int64_t originY) {
  Viewport v;
  v.scale = scale;
  v.originX = originX;
  v.originY = originY;
  return v;
}

struct AxisCase {
  int32_t scale;
  int64_t origin;
  int64_t pixel;
  int32_t cell;
};

// Each case is checked on x and on y: the axes follow the same rule.
TEST(CellAtPixel, MapsEachAxis) {
  // Positive scales round down: pixel -17 at scale 16 gives cell -2. On a negative scale, a pixel
  // below the origin lands one cell under the plain product: -1 * 4 is -4, and the answer is -5.
  const AxisCase cases[] = {
      {1, 0, -1, -1},
      {1, 0, 0, 0},
      {1, 0, -3, -3},
      {16, 0, -16, -1},
      {16, 0, -17, -2},
      {16, 0, 16, 1},
      {16, 0, 15, 0},
      {16, 5, 4, -1},
      {3, 0, 2, 0},
      {-4, 100, 100, 0},
      {-4, 100, 101, 4},
      {-4, 100, 99, -5},
      {-2, 0, -1, -3},
      {-1073741824, 0, 1, 1073741824},
      {1, 0, -2147483648LL, I32Min},
      {1, 0, 2147483647LL, 2147483647},
      // Outside the 32-bit range the answer is the lowest coordinate.
      {1, 0, 2147483648LL, I32Min},
      {1, 0, -2147483649LL, I32Min},
      {-1073741824, 0, 3, I32Min},
      {32, 0, I64Max, I32Min},
      {1, I64Min, I64Max, I32Min},
      {-2, I64Max, I64Min, I32Min},
  };
  for (const AxisCase& c : cases) {
    const Viewport v = At(c.scale, c.origin, c.origin);
    const CellKey onX = At(c.scale, c.origin, 0).CellAtPixel(c.pixel, 0);
    const CellKey both = v.CellAtPixel(c.pixel, c.pixel);
    EXPECT_EQ(onX.x, c.cell) << "scale " << c.scale << " origin " << c.origin << " pixel " << c.pixel;
    EXPECT_EQ(both.y, c.cell) << "scale " << c.scale << " origin " << c.origin << " pixel " << c.pixel;
  }
}

struct RangeCase {
  int32_t scale;
  int64_t origin;
  int64_t pixel;
  bool out;
};

TEST(IsOutOfRange, TestsEachAxis) {
  // The bounds are symmetric, so -2147483648 counts as outside although CellAtPixel can return it.
  // Rounding does not hide an excess: at scale 16, pixel 16 * 2147483647 + 1 is already out,
  // though it still falls within cell 2147483647.
  const RangeCase cases[] = {
      {-1073741824, 0, 1, false},
      {-1073741824, 0, 2, true},
      {-1073741824, 0, 3, true},
      {-1073741824, 0, -1, false},
      {-1073741824, 0, -2, true},
      {1, 0, 2147483647LL, false},
      {1, 0, 2147483648LL, true},
      {1, 0, -2147483647LL, false},
      {1, 0, -2147483648LL, true},
      {16, 0, -16, false},
      {16, 0, 16LL * 2147483647, false},
      {16, 0, 16LL * 2147483647 + 1, true},
      {1, I64Min, I64Max, true},
      {1, I64Max, I64Min, true},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(At(c.scale, c.origin, 0).IsOutOfRange(c.pixel, 0), c.out)
        << "x: scale " << c.scale << " origin " << c.origin << " pixel " << c.pixel;
    EXPECT_EQ(At(c.scale, 0, c.origin).IsOutOfRange(0, c.pixel), c.out)
        << "y: scale " << c.scale << " origin " << c.origin << " pixel " << c.pixel;
  }
}

TEST(Zoom, WalksTheLadderBothWays) {
  // The steps are 32 down to 1, -2 down to -32, then doublings from -64 to -1073741824. Neither 0
  // nor -1 is a step, since 1 already stands for one pixel per cell.
  std::vector<int32_t> ladder;
  for (int32_t s = 32; s >= 1; --s) ladder.push_back(s);
  for (int32_t s = -2; s >= -32; --s) ladder.push_back(s);
  for (int64_t s = -64; s >= -1073741824; s *= 2) ladder.push_back(static_cast<int32_t>(s));

  Viewport v = At(32, 0, 0);
  std::vector<int32_t> out{v.scale};
  for (size_t i = 1; i < ladder.size(); ++i) {
    v.ZoomOut(0, 0);
    out.push_back(v.scale);
  }
  EXPECT_EQ(out, ladder);

  // At the last step, zooming out must leave the origin alone too; the pointer is away from it so
  // that a recomputed origin would show.
  v.originX = 12;
  v.originY = -7;
  v.ZoomOut(3, 4);
  EXPECT_EQ(v.scale, -1073741824);
  EXPECT_EQ(v.originX, 12);
  EXPECT_EQ(v.originY, -7);

  std::vector<int32_t> in{v.scale};
  for (size_t i = 1; i < ladder.size(); ++i) {
    v.ZoomIn(0, 0);
    in.insert(in.begin(), v.scale);
  }
  EXPECT_EQ(in, ladder);
  v.ZoomIn(3, 4);
  EXPECT_EQ(v.scale, 32);

  // The fit may go one step beyond the wheel's last; the wheel can come back from there.
  Viewport far = At(I32Min, 0, 0);
  far.ZoomOut(0, 0);
  EXPECT_EQ(far.scale, I32Min);
  far.ZoomIn(0, 0);
  EXPECT_EQ(far.scale, -1073741824);
}

struct ZoomCase {
  bool in;
  int32_t scale;
  int64_t origin;
  int64_t pixel;
  int32_t newScale;
  int64_t newOrigin;
};

TEST(Zoom, KeepsThePointUnderThePointer) {
  // New origin = pixel - (pixel - origin) * new size / old size, cut toward zero. From 1 to -2 at
  // pixel 10, the distance 10 halves and the origin becomes 5.
  const ZoomCase cases[] = {
      {true, 16, 0, 100, 17, -6},  // 100 - 6.25 * 17 = -6.25
      {false, 16, 0, 100, 15, 6},  // 100 - 6.25 * 15 = 6.25
      {false, 1, 0, 10, -2, 5},
      {true, -2, 5, 10, 1, 0},
      {false, -32, 0, -7, -64, -3},  // -7 + 3.5, truncated toward zero
      {true, -64, 0, -7, -32, -7 + 14},
      {true, 31, -1000, 1, 32, -1032},  // 1 - (1001 / 31) * 32 = -1032.3
  };
  for (const ZoomCase& c : cases) {
    Viewport v = At(c.scale, c.origin, c.origin);
    if (c.in) {
      v.ZoomIn(c.pixel, c.pixel);
    } else {
      v.ZoomOut(c.pixel, c.pixel);
    }
    EXPECT_EQ(v.scale, c.newScale) << "from " << c.scale;
    EXPECT_EQ(v.originX, c.newOrigin) << "from " << c.scale << " at " << c.pixel;
    EXPECT_EQ(v.originY, c.newOrigin) << "from " << c.scale << " at " << c.pixel;
  }
}

TEST(Zoom, OriginsAtTheLimitsSaturate) {
  // The distances are about 2^64 and grow by 32/31, so both origins would pass the int64_t range
  // and must stop at its ends.
  Viewport v = At(31, I64Min, I64Max);
  v.ZoomIn(I64Max, I64Min);
  EXPECT_EQ(v.scale, 32);
  EXPECT_EQ(v.originX, I64Min);
  EXPECT_EQ(v.originY, I64Max);
}

struct FitCase {
  int64_t extentX;
  int64_t extentY;
  int32_t width;
  int32_t height;
  int32_t scale;
};

TEST(ChooseFitScale, PicksTheClosestLadderStepThatFits) {
  const int64_t four = int64_t{1} << 32;
  // q is the smaller of width / extentX and height / extentY. From 1 up it is cut to a whole
  // number, at most 32. Below 1 the size is 1/q + 1, cut to a whole number up to 32 and raised to
  // a power of two beyond: 100000 cells in 1000 pixels give 101, hence -128. A window without
  // width or height gives the lowest scale.
  const FitCase cases[] = {
      {100, 50, 1000, 400, 8},
      {3000, 10, 1000, 700, -4},
      {1, 1, 1000, 1000, 32},
      {100000, 1, 1000, 1000, -128},
      {1, 1, 1, 1, 1},
      {2, 2, 63, 63, 31},
      {3, 3, 100, 100, 32},
      {3, 1, 2, 1, -2},     // q 2/3 gives -2.5
      {2, 1, 1, 1, -3},     // q 0.5
      {10, 1, 3, 1, -4},    // q 0.3
      {31, 1, 1, 1, -32},
      {32, 1, 1, 1, -64},   // q 1/32 gives -33
      {1, 1, 0, 1000, I32Min},
      {1, 1, 1000, 0, I32Min},
      {four, four, 1, 1, I32Min},
      {four, 1, 2, 1000, I32Min},
      {four, 1, 4, 1000, I32Min},
      {four, 1, 8, 1000, -1073741824},
      {four, four, 1000, 1000, -8388608},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(ChooseFitScale(c.extentX, c.extentY, c.width, c.height), c.scale)
        << c.extentX << " x " << c.extentY << " in " << c.width << " x " << c.height;
  }
}

struct AreaCase {
  int32_t minX, minY, maxX, maxY;
  int32_t width, height;
  int32_t scale;
  int64_t originX, originY;
};

TEST(FitToArea, FitsScaleAndOriginToTheBoundingBox) {
  // Both ends of the box count, so -5 to 4 is 10 cells. The origin is -min * scale at positive
  // scales; at negative ones it is 1 - min / size, cut toward zero: 1 - 10 / 4 = -1.5 gives -1.
  const AreaCase cases[] = {
      {-5, -5, 4, 4, 1000, 800, 32, 160, 160},
      {10, 0, 3009, 9, 1000, 700, -4, -1, 1},
      {-7, 3, 92, 52, 1000, 400, 8, 56, -24},
      {I32Min, I32Min, 2147483647, 2147483647, 1000, 1000, -8388608, 257, 257},
      {2147483647, 2147483647, 2147483647, 2147483647, 100, 100, 32, -68719476704LL, -68719476704LL},
  };
  Universe universe(1000);
  for (const AreaCase& c : cases) {
    universe.minX = c.minX;
    universe.minY = c.minY;
    universe.maxX = c.maxX;
    universe.maxY = c.maxY;
    Viewport v;
    // Both flags start opposite to the expected result, so the call itself has to change them.
    v.needsFullRedraw = false;
    v.fitPending = true;
    v.FitToArea(universe, c.width, c.height);
    EXPECT_EQ(v.scale, c.scale) << "box from " << c.minX << ", " << c.minY;
    EXPECT_EQ(v.originX, c.originX) << "box from " << c.minX << ", " << c.minY;
    EXPECT_EQ(v.originY, c.originY) << "box from " << c.minX << ", " << c.minY;
    EXPECT_TRUE(v.needsFullRedraw);
    EXPECT_FALSE(v.fitPending);

    // Fitting again changes nothing and asks for no redraw.
    v.needsFullRedraw = false;
    v.fitPending = true;
    v.FitToArea(universe, c.width, c.height);
    EXPECT_EQ(v.scale, c.scale);
    EXPECT_FALSE(v.needsFullRedraw);
    EXPECT_FALSE(v.fitPending);
  }
}

}  // namespace
}  // namespace zelk
