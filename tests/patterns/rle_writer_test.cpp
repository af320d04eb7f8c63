/*
 * Checks the RLE text that ComposeRleText writes for a Universe, against exact strings and by
 * loading it again through LoadBytes. A table of small patterns drives the parameterised test,
 * which compares header, body lines and the cells read back. Separate tests cover boxes wider than
 * half the plane, records of dead cells, and random patterns shifted anywhere in the 32-bit plane.
 * Loading moves a pattern so that its box starts at (0, 0), so the cells read back are compared
 * with moved cells and not with the originals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"

namespace zelk::testing {
namespace {

constexpr int32_t Max32 = 2147483647;
// Written as a subtraction because 2147483648 does not fit in a 32-bit int, and the minus sign
// applies only after the literal is read.
constexpr int32_t Min32 = -2147483647 - 1;

// Both ends count: Row(1, 69, 2, 0) gives the 35 odd columns from 1 to 69. Keep to + step below
// 2^31, or x overflows.
std::vector<CellKey> Row(int32_t from, int32_t to, int32_t step, int32_t y) {
  std::vector<CellKey> cells;
  for (int32_t x = from; x <= to; x += step) cells.push_back({x, y});
  return cells;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct WriterCase {
  const char* name;
  std::vector<CellKey> cells;
  std::string header;  // the x and y part
  std::vector<std::string> bodyLines;
  // What loading the text gives, where the box crosses the wrap-around; else the cells moved to the corner.
  std::optional<std::vector<CellKey>> reread = std::nullopt;
};

// GoogleTest finds this overload by argument lookup and prints the name for a failing case instead
// of the raw bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

std::vector<WriterCase> WriterCases() {
  std::vector<CellKey> wideRow = Row(0, 11, 1, 0);
  wideRow.push_back({3, 1});
  wideRow.push_back({4, 1});
  // Columns 0, 1, 3, 5 to 69 make "2o" and 34 times "bo", which is 2 + 68 = 70 characters. The
  // line is then full and the "!" has to go on a line of its own.
  std::vector<CellKey> fullLine = Row(1, 69, 2, 0);
  fullLine.push_back({0, 0});
  // The box starts after the widest empty stretch of the ring of 2^32 columns. For -10, Max32 -
  // 100 and Min32 + 50 the steps from cell to cell are 2147483557, 151 and, back to -10,
  // 2147483588. The last is widest, so the box starts at -10 and is 2147483557 + 151 + 1 =
  // 2147483709 wide. Read back, the third cell's column 2147483708 wraps to Min32 + 60.
  return {
      {"glider", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, "x = 3, y = 3", {"bo$2bo$3o!"}},
      {"single cell", {{-5, 7}}, "x = 1, y = 1", {"o!"}},
      {"empty rows folded", {{0, 0}, {0, 3}}, "x = 1, y = 4", {"o3$o!"}},
      {"dead cells between runs", {{0, 0}, {2, 0}, {5, 1}}, "x = 6, y = 2", {"obo$5bo!"}},
      {"dead cells before the first run", {{2, 0}, {0, 1}}, "x = 3, y = 2", {"2bo$o!"}},
      {"live runs", wideRow, "x = 12, y = 2", {"12o$3b2o!"}},
      {"run at the right edge, next row at the left", {{0, 0}, {1, 0}, {0, 1}, {1, 2}}, "x = 2, y = 3", {"2o$o$bo!"}},
      {"line break before a token", Row(0, 78, 2, 0), "x = 79, y = 1",
       {Repeat("ob", 35), "obobobobo!"}},
      {"terminator alone after a full line", fullLine, "x = 70, y = 1", {"2o" + Repeat("bo", 34), "!"}},
      {"no live cells", {}, "x = 2, y = 2", {"!"}},
      {"box across zero", {{-3, -2}, {2, 1}}, "x = 6, y = 4", {"o3$5bo!"}},
      {"row across the wrap-around", {{Min32, 0}, {Max32, 0}}, "x = 2, y = 1", {"2o!"}, {{{0, 0}, {1, 0}}}},
      {"column across the wrap-around", {{0, Min32}, {0, Max32}}, "x = 1, y = 2", {"o$o!"}, {{{0, 0}, {0, 1}}}},
      {"box cut at its widest empty stretch", {{-10, 0}, {Max32 - 100, 0}, {Min32 + 50, 0}}, "x = 2147483709, y = 1",
       {"o2147483556bo150bo!"}, {{{0, 0}, {2147483557, 0}, {Min32 + 60, 0}}}},
      {"box 2^31 + 1 wide", {{0, 0}, {Min32, 0}}, "x = 2147483649, y = 1", {"o2147483647bo!"}},
  };
}

class WriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTest, ComposesTheTextAndReadsBackMovedToTheCorner) {
  const WriterCase& c = GetParam();
  Universe universe(1 << 12);
  Viewport viewport;
  MakeAlive(universe, viewport, c.cells);
  std::string expected = c.header + ", rule = B3/S23";
  // The line end goes before each body line, so nothing may follow the closing "!".
  for (const std::string& line : c.bodyLines) expected += "\r\n" + line;
  const std::string text = ComposeRleText(universe);
  EXPECT_EQ(text, expected);

  Universe reread(1 << 12);
  LoadBytes(reread, viewport, text);
  std::vector<CellKey> expectedCells = c.reread ? *c.reread : MovedToCorner(c.cells);
  // Vectors compare in order, and the table lists its cells in whatever order suits the case, so
  // they are sorted first.
  std::sort(expectedCells.begin(), expectedCells.end(), RowMajor{});
  EXPECT_EQ(LiveCells(reread), expectedCells);
}

INSTANTIATE_TEST_SUITE_P(Patterns, WriterTest, ::testing::ValuesIn(WriterCases()),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           std::string name;
                           // GoogleTest takes no spaces or signs in a parameter name, so they are
                           // dropped: "box 2^31 + 1 wide" becomes box2311wide. Two names must
                           // still differ after that.
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// Cells wrap around at the limits, so a box wider than half the plane can be cut in more than one
// place: the widest empty stretch is left out, and saving what was loaded gives the same text.
TEST(RleWriter, PatternsWiderThanHalfThePlaneSaveLoadAndSaveAlike) {
  // Both axes are covered. In the last pattern the four columns lie 2^30 apart on the ring, so all
  // four stretches tie, and the choice between them must come out the same after the cells have
  // moved.
  const std::vector<std::vector<CellKey>> patterns = {
      {{0, 0}, {Min32 + 5, 0}, {Max32, 0}},
      {{0, 0}, {0, Min32 + 5}, {0, Max32}},
      {{0, 0}, {Min32 + 5, 1}, {Max32, Min32 + 7}, {3, Max32 - 2}},
      // Two empty stretches equally wide.
      {{0, 0}, {Min32, 1}},
      {{5, 0}, {Min32 + 5, 0}, {7, 1}},
      {{-1073741824, 0}, {0, 1}, {1073741824, 2}, {Min32, 3}},
  };
  for (const auto& cells : patterns) {
    Universe universe(1 << 12);
    Viewport viewport;
    MakeAlive(universe, viewport, cells);
    const std::string first = ComposeRleText(universe);
    Universe loaded(1 << 12);
    LoadBytes(loaded, viewport, first);
    // Two cells landing on one place after the wrap would lower this count.
    EXPECT_EQ(loaded.population, universe.population);
    EXPECT_EQ(ComposeRleText(loaded), first);
  }
}

TEST(RleWriter, DeadRecordsDoNotWidenTheBox) {
  Universe universe(1 << 12);
  Viewport viewport;
  universe.EditCell(false, viewport, 40, 40);
  universe.EditCell(false, viewport, -100, 9);
  universe.EditCell(true, viewport, -100, 9);
  // Makes sure a record of a dead cell is really there; otherwise the next check would prove
  // nothing. If both places counted, the box would be 141 by 32 instead of 1 by 1.
  ASSERT_GT(universe.recordCount, universe.population);
  EXPECT_EQ(ComposeRleText(universe), "x = 1, y = 1, rule = B3/S23\r\no!");
}

TEST(RleWriter, RandomPatternsReadBackMovedToTheCornerInShortLines) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 20; ++round) {
    Universe universe(1 << 16);
    Viewport viewport;
    std::uniform_int_distribution<int32_t> column(-150, 150);
    std::uniform_int_distribution<int32_t> row(-40, 40);
    std::uniform_int_distribution<int32_t> shift(Min32, Max32);
    const int32_t dx = shift(random);
    const int32_t dy = shift(random);
    std::vector<CellKey> cells;
    for (int i = 0; i < 1500; ++i) {
      // Adding as unsigned lets a pattern run over the limits and wrap, where a signed sum would
      // overflow.
      cells.push_back({static_cast<int32_t>(uint32_t(column(random)) + uint32_t(dx)),
                       static_cast<int32_t>(uint32_t(row(random)) + uint32_t(dy))});
    }
    MakeAlive(universe, viewport, cells);
    const std::string text = ComposeRleText(universe);

    ASSERT_EQ(text.back(), '!');
    // Skips the header line, so the length limit is checked for body lines only.
    std::size_t lineStart = text.find("\r\n") + 2;
    while (lineStart < text.size()) {
      std::size_t lineEnd = text.find("\r\n", lineStart);
      // The last line has no line end. Its end is the end of the text, and the step of 2 below
      // then ends the loop.
      if (lineEnd == std::string::npos) lineEnd = text.size();
      EXPECT_LE(lineEnd - lineStart, RleLineLimit);
      lineStart = lineEnd + 2;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_EQ(text[i - 1], '\r');
      }
    }

    Universe reread(1 << 16);
    LoadBytes(reread, viewport, text);
    // The 1500 draws fall on 301 by 81 places and can repeat, so the expected cells come from the
    // universe and not from the drawn list.
    EXPECT_EQ(LiveCells(reread), MovedToCorner(LiveCells(universe)));
    // Big patterns are sorted a band of rows at a time; the bands join into the same text.
    EXPECT_EQ(ComposeRleText(universe, 1 + round * 37), text);
  }
}

}  // namespace
}  // namespace zelk::testing
