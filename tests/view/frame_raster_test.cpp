/*
 * Checks how a viewport turns living cells into pixels and per-block counters, both when a frame
 * is drawn whole and when single cells change afterwards. Tests set a mapping of scale and origin,
 * edit cells through the universe, draw, and then compare a character picture of the back buffer
 * and the counters with hand-written values or with a second, fresh drawing. Edits receive the
 * viewport as well, so once a full redraw has built the counters, each later edit must keep pixels
 * and counters right by itself. The remaining tests cover the bounding box and frames that have no
 * counters, no buffer or a changed size.
 */
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sanitizers.h"
#include "view/viewport.h"

namespace zelk {
namespace {

constexpr int32_t I32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t I32Max = std::numeric_limits<int32_t>::max();
// The fourth byte of every pixel starts as this and must never change.
constexpr uint8_t Untouched = 0x5A;

// Reads the counter of the block whose top left pixel is (t, v). Counter rows are gridWidth + 32
// long, with a margin of 32 to the left and above, so t and v may start at -32 and must stay below
// the grid size. In a 1 x 1 frame (0, 0) is index 32 * 33 + 32 = 1088, the last one. The index is
// unchecked, so the grid must not be empty.
int32_t CoverageAt(const Viewport& view, int32_t t, int32_t v) {
  return view.CoverageGrid()[size_t(v + 32) * size_t(view.gridWidth + 32) + size_t(t + 32)];
}

int64_t CoverageTotal(const Viewport& view) {
  int64_t total = 0;
  for (int32_t n : view.CoverageGrid()) total += n;
  return total;
}

// A universe, a viewport and a back buffer, drawn the way the paint draws them.
struct Frame {
  explicit Frame(int64_t maxCoverageCounters = Viewport::MaxCoverageCounters) : view(maxCoverageCounters) {}

  // Changes only the mapping. Pixels and counters keep the old one until the next full redraw.
  void Place(int32_t scale, int64_t originX, int64_t originY) {
    view.scale = scale;
    view.originX = originX;
    view.originY = originY;
  }

  // Builds the frame from nothing: white pixels, then a forced full redraw. The rectangle's right
  // and bottom are inclusive, hence the minus one. The flag is cleared afterwards so that later
  // edits go through the incremental path, with no rebuild pending.
  void Draw(int32_t width, int32_t height) {
    buffer.assign(size_t(width) * size_t(height) * 4, 255);
    for (size_t i = 3; i < buffer.size(); i += 4) buffer[i] = Untouched;
    // Taken after the assign, which may move the buffer's storage and leave an earlier pointer
    // dangling.
    view.pixels = buffer.data();
    view.needsFullRedraw = true;
    view.RedrawAll(ClientRect{0, 0, width - 1, height - 1}, universe);
    view.needsFullRedraw = false;
  }

  // EditCell's first argument is the cell's present state, so a birth passes false and a death
  // passes true. Each listed cell must therefore be in the opposite state beforehand. The
  // assertion leaves only this helper on failure; the calling test runs on.
  void Set(bool alive, const std::vector<CellKey>& cells) {
    for (CellKey c : cells) ASSERT_EQ(universe.EditCell(!alive, view, c.x, c.y), 0);
  }

  // '#' black, '.' white, '+' a grey, '?' anything else, '!' a pixel whose fourth byte changed.
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < view.gridHeight; ++y) {
      std::string row;
      for (int32_t x = 0; x < view.gridWidth; ++x) {
        const uint8_t* p = &buffer[(size_t(y) * size_t(view.gridWidth) + size_t(x)) * 4];
        char c = '?';
        if (p[3] != Untouched) {
          c = '!';
        } else if (p[0] == p[1] && p[1] == p[2]) {
          c = p[0] == 0 ? '#' : p[0] == 255 ? '.' : '+';
        }
        row += c;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The same mapping drawn afresh into a new buffer must give the same pixels and counters.
  void ExpectSameAsFreshRedraw() {
    // Draws this frame's universe, not the fresh frame's own empty one. The fresh viewport keeps
    // its initial needsFullRedraw, which has to be set for the redraw to build anything to compare
    // with.
    Frame fresh;
    fresh.Place(view.scale, view.originX, view.originY);
    fresh.buffer.assign(buffer.size(), 255);
    for (size_t i = 3; i < fresh.buffer.size(); i += 4) fresh.buffer[i] = Untouched;
    fresh.view.pixels = fresh.buffer.data();
    fresh.view.RedrawAll(ClientRect{0, 0, view.gridWidth - 1, view.gridHeight - 1}, universe);
    EXPECT_EQ(fresh.Picture(), Picture());
    // The picture gives a readable difference but folds all greys into '+'. The byte comparison
    // also catches a wrong shade.
    EXPECT_TRUE(fresh.buffer == buffer);
    EXPECT_TRUE(fresh.view.CoverageGrid() == view.CoverageGrid());
  }

  Universe universe{50000};
  Viewport view;
  std::vector<uint8_t> buffer;
};

struct PlacementCase {
  // When positive, the pixels per cell; when negative, its magnitude is the number of cells per
  // pixel.
  int32_t scale;
  int64_t origin;
  // A positive scale puts the block at cell * scale + origin: scale 3, origin 1, cell -1 gives -2.
  // For a negative scale the expected values follow a truncating division in which a negative cell
  // first gains the magnitude: at scale -4 and origin 100, cell -5 lands on (-5 + 4 + 400) / 4 =
  // 99 and cell 3 on 403 / 4 = 100.
  int32_t cell;
  int32_t firstBlack;  // first > last: nothing visible
  int32_t lastBlack;
  // Counting reaches further than visibility. At scale 16 and origin 0, cell -1 starts at -16 and
  // is counted though no pixel of it shows, while cell -2 at -32 is not, even though the margin
  // has a slot there.
  bool counted;
  int32_t countedAt;
};

// One live cell in a 128-pixel row (and, transposed, a column): which pixels it blackens and
// which block origin counts it.
TEST(FrameRaster, PlacesBlocksOnBothAxes) {
  constexpr int32_t None = 1;
  // From scale 3 up, the last pixel of a block belongs to the grid line, so scale 16 blackens 0 to
  // 14, while scale 2 fills both pixels. The rows with huge positions would expose arithmetic cut
  // to 32 bits: cell I32Max at scale 32 starts at 2^36 - 32, whose low half reads as -32, a slot
  // inside the margin.
  const PlacementCase cases[] = {
      {1, 0, -1, None, 0, true, -1},
      {1, 0, 0, 0, 0, true, 0},
      {1, 0, 127, 127, 127, true, 127},
      {1, 0, 128, None, 0, false, 0},
      {1, 2147483653LL, I32Min, 5, 5, true, 5},
      {16, 0, 0, 0, 14, true, 0},
      {16, 0, 1, 16, 30, true, 16},
      {16, 0, 7, 112, 126, true, 112},
      {16, 0, 8, None, 0, false, 0},
      {16, 0, -1, None, 0, true, -16},
      {16, -8, 0, 0, 6, true, -8},
      {16, 0, -2, None, 0, false, 0},
      {32, 0, -1, None, 0, true, -32},
      {32, 0, -2, None, 0, false, 0},
      {3, 0, 1, 3, 4, true, 3},
      {3, 1, -1, None, 0, true, -2},
      {2, 0, 0, 0, 1, true, 0},
      {2, 0, 63, 126, 127, true, 126},
      {2, 0, -1, None, 0, true, -2},
      {2, -1, 0, 0, 0, true, -1},
      {-4, 100, -5, 99, 99, true, 99},
      {-4, 100, -4, 100, 100, true, 100},
      {-4, 100, 3, 100, 100, true, 100},
      {-4, 100, -8, 99, 99, true, 99},
      {-4, 100, -9, 98, 98, true, 98},
      // Truncation toward zero gathers -7 ... 3 on column 0.
      {-4, 0, -7, 0, 0, true, 0},
      {-4, 0, 3, 0, 0, true, 0},
      {-4, 0, -8, None, 0, true, -1},
      {-4, 0, 511, 127, 127, true, 127},
      {-4, 0, 512, None, 0, false, 0},
      {-2, 0, -3, 0, 0, true, 0},
      {-3, 0, -5, 0, 0, true, 0},
      {-3, 0, -6, None, 0, true, -1},
      {-1073741824, 0, I32Max, 1, 1, true, 1},
      {-1073741824, 0, I32Min, None, 0, true, -1},
      {I32Min, 0, I32Min, 0, 0, true, 0},
      // Positions beyond 32 bits are off the frame, whatever their low bits.
      {32, 0, I32Max, None, 0, false, 0},
      {1, int64_t{1} << 62, 0, None, 0, false, 0},
      {1, -(int64_t{1} << 32), 0, None, 0, false, 0},
  };
  for (const PlacementCase& c : cases) {
    for (bool onY : {false, true}) {
      Frame f;
      f.Place(c.scale, onY ? 0 : c.origin, onY ? c.origin : 0);
      f.Set(true, {onY ? CellKey{0, c.cell} : CellKey{c.cell, 0}});
      if (onY) {
        f.Draw(1, 128);
      } else {
        f.Draw(128, 1);
      }
      const std::vector<std::string> picture = f.Picture();
      std::string line;
      for (int32_t i = 0; i < 128; ++i) line += onY ? picture[i][0] : picture[0][i];
      std::string expected;
      // With None as first and 0 as last the range is empty, so the expected line is all white.
      for (int32_t i = 0; i < 128; ++i) expected += i >= c.firstBlack && i <= c.lastBlack ? '#' : '.';
      // Grid lines cross this one-pixel strip; only the cell's pixels are compared.
      for (char& p : line) {
        if (p == '+') p = '.';
      }
      const std::string what = std::string(onY ? "y" : "x") + ": scale " + std::to_string(c.scale) + " origin " +
                               std::to_string(c.origin) + " cell " + std::to_string(c.cell);
      EXPECT_EQ(line, expected) << what;
      // The total shows that the cell was counted once and nowhere else; the check below shows
      // where.
      EXPECT_EQ(CoverageTotal(f.view), c.counted ? 1 : 0) << what;
      if (c.counted) {
        EXPECT_EQ(onY ? CoverageAt(f.view, 0, c.countedAt) : CoverageAt(f.view, c.countedAt, 0), 1) << what;
      }
    }
  }
}

struct GridCase {
  int32_t scale;
  int64_t origin;
  std::vector<int32_t> lines;  // in the first 40 pixels
};

TEST(FrameRaster, DrawsGridLinesInTheirGrey) {
  // A line lies on the last pixel of each block, where (pixel - origin + 1) is a multiple of the
  // scale. Scale 5 with origin -7 starts blocks at -7, -2 and 3, so the first visible line is at
  // 2. Below scale 3 there are no lines.
  const GridCase cases[] = {
      {16, 0, {15, 31}},
      {16, 17, {0, 16, 32}},
      {3, 1, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39}},
      {5, -7, {2, 7, 12, 17, 22, 27, 32, 37}},
      {32, 40, {7, 39}},
      {32, -1, {30}},
      {2, 0, {}},
      {1, 0, {}},
      {-4, 0, {}},
  };
  for (const GridCase& c : cases) {
    Frame f;
    f.Place(c.scale, c.origin, c.origin);
    f.Draw(40, 40);
    std::string expectedLine(40, '.');
    for (int32_t i : c.lines) expectedLine[i] = '+';
    const std::vector<std::string> picture = f.Picture();
    for (int32_t y = 0; y < 40; ++y) {
      const bool gridRow = expectedLine[y] == '+';
      // A row that is itself a grid line is grey across its whole width, not just at the
      // crossings.
      EXPECT_EQ(picture[y], gridRow ? std::string(40, '+') : expectedLine) << "scale " << c.scale << " row " << y;
    }
  }

  // Indexed by scale - 3. The line darkens as blocks grow and stays at 222 from scale 16 on.
  const int greys[] = {251, 249, 247, 244, 242, 240, 238, 235, 233, 231, 228, 226, 224, 222};
  for (int32_t scale = 3; scale <= 32; ++scale) {
    Frame f;
    f.Place(scale, 0, 0);
    f.Draw(33, 1);
    const int expected = scale <= 16 ? greys[scale - 3] : 222;
    // The last pixel of the first block in row 0, which is a vertical line at every scale tried
    // here; row 0 is not a horizontal one.
    const uint8_t* p = &f.buffer[size_t(scale - 1) * 4];
    EXPECT_EQ(p[0], expected) << "scale " << scale;
    EXPECT_EQ(p[1], expected) << "scale " << scale;
    EXPECT_EQ(p[2], expected) << "scale " << scale;
    EXPECT_EQ(p[3], Untouched);
  }
}

// One batch of births or one of deaths, never both, with the full picture expected once it is
// applied.
struct Change {
  bool alive;
  std::vector<CellKey> cells;
  std::vector<std::string> picture;  // after this change
};

struct Scenario {
  int32_t scale;
  int64_t originX;
  int64_t originY;
  std::vector<Change> changes;  // the first is drawn by RedrawAll, the rest by CellChanged
};

TEST(FrameRaster, SmallFramesFollowBirthsAndDeaths) {
  // With origin (-8, -10), cell (0, 0) shows only columns 0 to 6 and rows 0 to 4, followed by
  // lines at column 7 and row 5. Cells with x or y of 1 start at column 8 or row 6 and run off the
  // far edge.
  const std::string top16 = "#######+############";
  const std::string left16 = "#######+............";
  const std::string grid16(20, '+');
  std::vector<std::string> first16(5, top16);
  first16.push_back(grid16);
  first16.insert(first16.end(), 12, left16);
  std::vector<std::string> second16(5, left16);
  second16.push_back(grid16);
  second16.insert(second16.end(), 12, top16);

  const Scenario scenarios[] = {
      {16, -8, -10,
       {{true, {{0, 0}, {1, 0}, {0, 1}, {-1, -1}, {2, 0}}, first16},
        {false, {{1, 0}}, [&] {
           std::vector<std::string> p(5, left16);
           p.push_back(grid16);
           p.insert(p.end(), 12, left16);
           return p;
         }()},
        {true, {{1, 1}}, [&] {
           std::vector<std::string> p(5, left16);
           p.push_back(grid16);
           p.insert(p.end(), 12, top16);
           return p;
         }()},
        {true, {{1, 0}}, [&] {
           std::vector<std::string> p(5, top16);
           p.push_back(grid16);
           p.insert(p.end(), 12, top16);
           return p;
         }()},
        {false, {{1, 0}}, second16}}},
      {3, 0, 0,
       {{true,
         {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {-1, 1}, {0, -1}, {3, 0}, {0, 3}},
         {"##+..+##", "##+..+##", "++++++++", "..+##+..", "..+##+..", "++++++++", "..+..+##", "..+..+##"}},
        {false,
         {{2, 2}, {-1, 1}, {0, 0}},
         {"..+..+##", "..+..+##", "++++++++", "..+##+..", "..+##+..", "++++++++", "..+..+..", "..+..+.."}},
        {true,
         {{-1, 2}, {0, 2}},
         {"..+..+##", "..+..+##", "++++++++", "..+##+..", "..+##+..", "++++++++", "##+..+..", "##+..+.."}}}},
      {2, 0, 0,
       {{true, {{0, 0}, {1, 0}, {2, 2}, {-1, 1}}, {"####.", "####.", ".....", ".....", "....#"}},
        {true, {{0, 1}}, {"####.", "####.", "##...", "##...", "....#"}},
        {false, {{0, 0}, {2, 2}, {-1, 1}}, {"..##.", "..##.", "##...", "##...", "....."}}}},
      {1, 1, 0,
       {{true, {{-1, 0}, {-2, 1}, {3, 3}, {4, 0}, {0, 2}}, {"#....", ".....", ".#...", "....#"}},
        {false, {{3, 3}, {-2, 1}}, {"#....", ".....", ".#...", "....."}},
        {true, {{3, 0}, {-2, 3}}, {"#...#", ".....", ".#...", "....."}}}},
      {-4, 2, 0,
       {{true,
         {{0, 0}, {-4, 0}, {0, -5}, {-13, 0}, {-9, 0}, {5, 4}, {7, 11}, {-16, 0}, {8, 0}},
         {"#.#.", "...#", "...#"}},
        // Cells sharing a pixel: it stays black until the last of them dies.
        {false, {{0, 0}, {-4, 0}, {-13, 0}, {7, 11}}, {"#.#.", "...#", "...."}},
        {false, {{0, -5}, {-9, 0}}, {"....", "...#", "...."}},
        {true, {{-7, -8}, {-6, 0}}, {".#..", "...#", "...."}},
        {true, {{-5, 0}}, {".#..", "...#", "...."}},
        {false, {{-6, 0}}, {".#..", "...#", "...."}},
        {false, {{-5, 0}}, {"....", "...#", "...."}}}},
  };

  for (const Scenario& s : scenarios) {
    Frame f;
    f.Place(s.scale, s.originX, s.originY);
    const int32_t width = static_cast<int32_t>(s.changes[0].picture[0].size());
    const int32_t height = static_cast<int32_t>(s.changes[0].picture.size());
    for (size_t i = 0; i < s.changes.size(); ++i) {
      f.Set(s.changes[i].alive, s.changes[i].cells);
      // The first batch is edited in before any counters exist, so this draw has to pick it up
      // from the universe. Later batches get no draw, and their pictures depend on the edits
      // alone.
      if (i == 0) f.Draw(width, height);
      EXPECT_EQ(f.Picture(), s.changes[i].picture) << "scale " << s.scale << ", change " << i;
    }
    f.ExpectSameAsFreshRedraw();
  }
}

TEST(FrameRaster, CellChangedAgreesWithAFreshRedraw) {
  struct Mapping {
    int32_t scale;
    int64_t originX;
    int64_t originY;
  };
  const Mapping mappings[] = {{16, 5, -3}, {5, -2, 7}, {3, 1, 1}, {2, -1, 0}, {1, 0, 0},
                              {1, 6, -4}, {-2, 3, -1}, {-3, 0, 2}, {-4, -1, 5}, {-4, 10, 10}};
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20261222);
  for (const Mapping& m : mappings) {
    Frame f;
    f.Place(m.scale, m.originX, m.originY);
    const int32_t width = 37;
    const int32_t height = 29;
    // Cells from well inside the margin to beyond the far edges.
    const CellKey low = f.view.CellAtPixel(-40, -40);
    // Taking the limits from pixels keeps the range fitting for every mapping. Forty pixels before
    // the edge is beyond the 32-wide margin, so cells that must be ignored are drawn as well.
    const CellKey high = f.view.CellAtPixel(width + 8, height + 8);
    std::uniform_int_distribution<int32_t> x(low.x, high.x);
    std::uniform_int_distribution<int32_t> y(low.y, high.y);
    for (int patch = 0; patch < 12; ++patch) {
      const int32_t px = x(random);
      const int32_t py = y(random);
      for (int i = 0; i < 60; ++i) {
        // The same cell can come up twice in a patch, so this may hit a living cell and the result
        // is not asserted.
        f.universe.EditCell(false, f.view, px + int32_t(random() % 8), py + int32_t(random() % 8));
      }
    }
    f.Draw(width, height);
    for (int round = 0; round < 25; ++round) {
      for (int i = 0; i < 30; ++i) {
        const int32_t cx = x(random);
        const int32_t cy = y(random);
        ASSERT_EQ(f.universe.EditCell(f.universe.IsAlive(cx, cy), f.view, cx, cy), 0);
      }
      // Step gets the viewport too, so the births and deaths of whole generations must keep the
      // frame current just as single edits do.
      ASSERT_EQ(f.universe.Step(1 + random() % 3, f.view), 0);
      SCOPED_TRACE("scale " + std::to_string(m.scale) + ", round " + std::to_string(round));
      f.ExpectSameAsFreshRedraw();
      // The comparison uses non-fatal checks, so without this return one mismatch would be
      // reported again in every later round.
      if (HasFailure()) return;
    }
  }
}

TEST(FrameRaster, AreaByLivingRewritesTheBoundingBox) {
  Frame f;
  f.Set(true, {{0, 0}, {5, -3}, {-100000, 7}});
  f.Set(false, {{5, -3}});
  f.view.areaByLiving = true;
  f.Draw(8, 8);
  // The far cell is well outside the 8 x 8 frame yet sets minX, so the box covers living cells off
  // screen. The dead cell (5, -3) no longer holds maxX at 5 or minY at -3.
  EXPECT_EQ(f.universe.minX, -100000);
  EXPECT_EQ(f.universe.minY, 0);
  EXPECT_EQ(f.universe.maxX, 0);
  EXPECT_EQ(f.universe.maxY, 7);

  f.Set(false, {{0, 0}, {-100000, 7}});
  f.Draw(8, 8);
  // An empty box is inverted, with minimums at the top of the range and maximums at the bottom, so
  // the first birth sets all four sides.
  EXPECT_EQ(f.universe.minX, I32Max);
  EXPECT_EQ(f.universe.minY, I32Max);
  EXPECT_EQ(f.universe.maxX, I32Min);
  EXPECT_EQ(f.universe.maxY, I32Min);

  // Without the mode the box is the engine's, widened at births only.
  f.view.areaByLiving = false;
  f.Set(true, {{3, 3}});
  f.Set(false, {{3, 3}});
  f.Draw(8, 8);
  EXPECT_EQ(f.universe.minX, 3);
  EXPECT_EQ(f.universe.maxY, 3);

  // The box is emptied before the redraw asks whether it has anything to draw: a call without
  // needsFullRedraw leaves it empty, live cells or not, and draws nothing.
  f.Set(true, {{0, 0}});
  // Wipes the colours left by the earlier draw and edits but keeps the fourth bytes, so the
  // picture taken next is all white and anything drawn by the call below would stand out.
  for (size_t i = 0; i < f.buffer.size(); ++i) {
    if (i % 4 != 3) f.buffer[i] = 255;
  }
  const std::vector<std::string> before = f.Picture();
  f.view.areaByLiving = true;
  f.view.needsFullRedraw = false;
  f.view.RedrawAll(ClientRect{0, 0, 7, 7}, f.universe);
  EXPECT_EQ(f.universe.minX, I32Max);
  EXPECT_EQ(f.universe.minY, I32Max);
  EXPECT_EQ(f.universe.maxX, I32Min);
  EXPECT_EQ(f.universe.maxY, I32Min);
  EXPECT_EQ(f.Picture(), before);
}

TEST(FrameRaster, WithoutRoomForCountersDrawsTheGridOnly) {
  // Room for the counters of a 1 x 1 frame (33 x 33) but not of an 8 x 8 one.
  Frame f(33 * 33);
  f.Place(3, 0, 0);
  f.Set(true, {{0, 0}, {1, 1}});
  // An 8 x 8 frame needs 40 * 40 = 1600 counters against a cap of 1089.
  f.Draw(8, 8);
  const std::vector<std::string> gridOnly = {"..+..+..", "..+..+..", "++++++++", "..+..+..",
                                             "..+..+..", "++++++++", "..+..+..", "..+..+.."};
  EXPECT_EQ(f.Picture(), gridOnly);
  EXPECT_TRUE(f.view.CoverageGrid().empty());
  f.Set(true, {{2, 2}});
  f.Set(false, {{1, 1}});
  EXPECT_EQ(f.Picture(), gridOnly);

  // The next redraw that finds room draws and counts again.
  f.Draw(1, 1);
  EXPECT_EQ(f.Picture(), std::vector<std::string>{"#"});
  EXPECT_EQ(CoverageAt(f.view, 0, 0), 1);
  f.Set(false, {{0, 0}});
  EXPECT_EQ(f.Picture(), std::vector<std::string>{"."});
}

TEST(FrameRaster, HugeAndBufferlessFramesWriteNothing) {
  // In order: a width where right + 1 overflows 32 bits, about 10^10 counters, a single very wide
  // row, and a rectangle of negative size.
  const ClientRect areas[] = {
      {0, 0, I32Max, I32Max},
      {0, 0, 99999, 99999},
      {0, 0, 2000000000, 0},
      {0, 0, -5, -5},
  };
  for (const ClientRect& area : areas) {
    Frame f;
    f.Set(true, {{0, 0}, {1, 1}});
    // Called directly because Draw would first allocate a buffer for the whole frame.
    f.view.RedrawAll(area, f.universe);
    f.view.needsFullRedraw = false;
    f.Set(true, {{2, 2}});
    f.Set(false, {{0, 0}});
    EXPECT_GE(f.view.gridWidth, 0);
    EXPECT_GE(f.view.gridHeight, 0);
    // Only the three huge frames go without counters. The negative one must still end up with a
    // grid that is not empty.
    EXPECT_EQ(f.view.CoverageGrid().empty(), area.right > 2000);
  }

  // No back buffer: the counters are still kept, so a later frame is right.
  Frame f;
  f.Place(1, 0, 0);
  f.Set(true, {{0, 0}, {1, 1}});
  f.view.RedrawAll(ClientRect{0, 0, 7, 7}, f.universe);
  f.view.needsFullRedraw = false;
  f.Set(true, {{2, 2}});
  f.Set(false, {{0, 0}});
  EXPECT_EQ(CoverageTotal(f.view), 2);
  EXPECT_EQ(CoverageAt(f.view, 2, 2), 1);
}

// Frames no allocator can serve, with the cap lifted: the allocation fails and the program goes on.
TEST(FrameRaster, FailedCounterAllocationIsSurvived) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer aborts on such requests instead of throwing";
  // With the margin added, the first side asks for about 2^60 bytes. The second makes rows of
  // exactly I32Max, still within 32 bits, and about 2^62 counters, more than a vector of int32_t
  // can hold on common 64-bit libraries.
  const int32_t sides[] = {int32_t{1} << 29, I32Max - 32};
  for (int32_t side : sides) {
    Frame f(std::numeric_limits<int64_t>::max());
    f.Set(true, {{0, 0}});
    f.view.RedrawAll(ClientRect{0, 0, side - 1, side - 1}, f.universe);
    f.view.needsFullRedraw = false;
    EXPECT_TRUE(f.view.CoverageGrid().empty());
    f.Set(false, {{0, 0}});
    f.Set(true, {{1, 1}});
    EXPECT_TRUE(f.view.CoverageGrid().empty());
  }
}

TEST(FrameRaster, IgnoresChangesWhenTheFrameSizeChangedWithoutARebuild) {
  Frame f;
  f.Place(1, 0, 0);
  f.Draw(4, 4);
  const std::vector<int32_t> counters = f.view.CoverageGrid();

  // A larger frame recorded without a rebuild: its positions would fall outside the counters.
  std::vector<uint8_t> larger(8 * 8 * 4, 255);
  f.view.pixels = larger.data();
  f.view.RedrawAll(ClientRect{0, 0, 7, 7}, f.universe);
  // The counters are still 36 * 36 = 1296, but the recorded width now gives rows of 40. Even (1,
  // 1), which lies inside both frames, would index 33 * 40 + 33 = 1353, past the end, so both
  // births must be ignored.
  f.Set(true, {{7, 7}, {1, 1}});
  EXPECT_TRUE(f.view.CoverageGrid() == counters);
  EXPECT_TRUE(larger == std::vector<uint8_t>(8 * 8 * 4, 255));
}

}  // namespace
}  // namespace zelk
