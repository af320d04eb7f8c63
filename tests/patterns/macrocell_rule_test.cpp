/*
 * Loads small pattern texts from memory and checks the cells, the bounds, the reason for stopping
 * and the rule reported, with no need of bgolly or installed files. The macrocell tests put text
 * through LoadBytes into a new Universe and compare its live cells in row order with a table or a
 * worked result. Two of them make the universe too small on purpose, to pin down which cells
 * remain when a load stops. The rule tests check which spellings count as Life and what rule text
 * a load hands back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "patterns/macrocell_cases.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"

namespace zelk::testing {
namespace {

// GoogleTest wants names without spaces: "macrocell a high level" becomes "macrocellahighlevel".
std::string CaseName(const char* text) {
  std::string name;
  for (const char* c = text; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

// The tables list cells node by node, while the comparison needs row order: in the shared nodes
// case (8, 8) is written before (16, 0) but sorts after it.
std::vector<CellKey> Sorted(std::vector<CellKey> cells) {
  std::sort(cells.begin(), cells.end(), RowMajor{});
  return cells;
}

class MacrocellTest : public ::testing::TestWithParam<TextFormatCase> {};

TEST_P(MacrocellTest, MakesTheCellsAliveFromTheCorner) {
  Universe universe(1 << 12);
  Viewport viewport;
  EXPECT_EQ(LoadBytes(universe, viewport, GetParam().bytes), 0);
  EXPECT_EQ(LiveCells(universe), Sorted(GetParam().cells));
  // Holds the load to its promise that the box starts at the corner.
  EXPECT_EQ(universe.minX, 0);
  EXPECT_EQ(universe.minY, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, MacrocellTest, ::testing::ValuesIn(MacrocellCases),
                         [](const ::testing::TestParamInfo<TextFormatCase>& info) { return CaseName(info.param.name); });

// What Golly refuses to read is read as far as it makes sense.
const TextFormatCase LenientMacrocells[] = {
    {"a reference to a later node, to none or one of another level is empty",
     "[M2]\n*$\n4 1 0 0 0\n4 0 0 0 1\n6 2 0 0 3\n5 2 9 1 3\n", {{0, 0}, {24, 24}}},
    {"a line that says too little is an empty node and keeps the numbers", "[M2]\n*$\n4 1\n4 0 0 0 1\n5 3 2 0 0\n",
     {{0, 0}}},
    {"rows and columns past a leaf's eight are dropped", "[M2]\n*........*$$$$$$$.*$*\n", {{0, 0}, {1, 7}}},
    {"multi-state cells are alive whatever their state", "[M2]\n#R JvN29\n1 0 1 2 0\n2 1 0 0 1\n",
     {{1, 0}, {0, 1}, {3, 2}, {2, 3}}},
    {"a leaf alone is the whole pattern (Golly reads nothing)", "[M2]\n.*$..*$***$\n", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"lines of no kind are passed over", "[M2]\nfoo\n\n*$\n  x\n4 0 1 0 0\n", {{0, 0}}},
    {"levels past 62 are empty", "[M2]\n*$\n63 0 0 0 0\n", {}},
};

// The last node is the whole pattern, and nodes are numbered from 1 by line. In the case of the
// short line, "4 1" still takes number 2, so "5 3 2 0 0" finds "4 0 0 0 1" as node 3. Were the
// line dropped, 3 would be the last node itself.
TEST(Macrocell, LenientWhereGollyRefuses) {
  for (const TextFormatCase& c : LenientMacrocells) {
    SCOPED_TRACE(c.name);
    Universe universe(1 << 12);
    Viewport viewport;
    EXPECT_EQ(LoadBytes(universe, viewport, c.bytes), 0);
    EXPECT_EQ(LiveCells(universe), Sorted(c.cells));
  }
}

TEST(Macrocell, CellsComeInRowOrderSoTheLimitStopsWhereRleWould) {
  // The north-west square's cell lies on row 5, the north-east one's on row 0: row 0 comes first.
  const std::string file = "[M2]\n$$$$$*$\n*$\n4 1 2 0 0\n";
  // Chosen so small that the second of the two cells no longer fits.
  Universe universe(9);
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  Viewport viewport;
  EXPECT_EQ(LoadBytes(universe, viewport, file), ReadStoppedAtLimit);
  EXPECT_EQ(overflows, 1);
  // The cell kept comes from the second leaf, eight columns east. It stays at x = 8 though it is
  // alone, because the corner is that of the whole pattern, whose other cell would be at (0, 5).
  EXPECT_EQ(LiveCells(universe), (std::vector<CellKey>{{8, 0}}));
}

TEST(Macrocell, AHugePatternInAFewBytesStopsAtTheLimit) {
  // A full square of 2^40 x 2^40 cells: every level doubles the last.
  std::string file = "[M2]\n********$********$********$********$********$********$********$********$\n";
  for (int level = 4; level <= 40; ++level) {
    // The leaf is node 1 and level 4 is node 2, so the node one level down has number level - 3:
    // level 4 refers to 1, level 40 to 37. Using it for all four quadrants keeps the square full.
    const int below = level - 3;
    file += std::to_string(level) + " " + std::to_string(below) + " " + std::to_string(below) + " " +
            std::to_string(below) + " " + std::to_string(below) + "\n";
  }
  Universe universe(1 << 16);
  Viewport viewport;
  EXPECT_EQ(LoadBytes(universe, viewport, file), ReadStoppedAtLimit);
  // The first row, from the left, as far as the records allowed.
  EXPECT_EQ(universe.minY, 0);
  // One row of 2^40 cells is already more than fits, so no second row may begin.
  EXPECT_EQ(universe.maxY, 0);
  EXPECT_EQ(universe.minX, 0);
  // Starting at 0, a count equal to the last column plus one means the row has no gaps.
  EXPECT_EQ(universe.population, universe.maxX + 1);
  // More than 16384 cells must fit, so that stopping far too early also fails.
  EXPECT_GT(universe.population, (1 << 16) / 4);
}

// A spelling and whether IsLifeRule must accept it.
struct RuleSpelling {
  const char* rule;
  bool life;
};

// Case, the order of digits, a missing slash and blanks around the rule do not matter, but blanks
// inside do. Without letters survival comes first, so "23/3" is Life and "3/23" is not. A bounded
// grid is not Life here.
TEST(Rules, TheUsualSpellingsOfB3S23AreLifeAndNothingElseIs) {
  const RuleSpelling spellings[] = {
      {"B3/S23", true},   {"b3/s23", true},     {"S23/B3", true},    {"s23/b3", true},    {"23/3", true},
      {"Life", true},     {"LIFE", true},       {"life", true},      {"  B3/S23  ", true}, {"\tB3/S23\r", true},
      {"B3/S32", true},   {"32/3", true},       {"B3S23", true},     {"S23B3", true},     {"B3/S23:T100,100", false},
      {"B3/S23:P40,40", false}, {"w22", false}, {"B36/S23", false}, {"B3/S236", false}, {"3/23", false},
      {"B2/S23", false},  {"B3/S2", false},     {"B3 / S23", false}, {"B3/S23/", false}, {"LifeHistory", false},
      {"B3/S23/G", false}, {"/3", false},       {"23/", false},      {"B/S", false},      {"JvN29", false},
      {"B3/S23...", false},
  };
  // The spelling is added to the message because a failure would otherwise show only two booleans.
  for (const RuleSpelling& s : spellings) EXPECT_EQ(IsLifeRule(s.rule), s.life) << s.rule;
}

// An empty rule means that the load must report none.
struct NamedRule {
  const char* name;
  std::string bytes;
  std::string rule;
};

// The rule comes back trimmed but otherwise as written: "  w22  " gives "w22", and a bounded grid
// keeps its comma. Of several #R lines the first counts, and 300 letters are cut to 200 followed
// by three dots.
TEST(Rules, TheLoadTellsTheRuleTheFileNames) {
  const NamedRule files[] = {
      {"rle header", "#C x\nx = 3, y = 3, rule = B36/S23\nbo$2bo$3o!", "B36/S23"},
      {"rle bounded grid", "x = 3, y = 3, rule = B3/S23:T100,100\r\n3o!", "B3/S23:T100,100"},
      {"rle spaces and case", "x=1,y=1,RULE=  w22  \no!", "w22"},
      {"rle without a rule", "x = 3, y = 3\n3o!", ""},
      {"rle without a header", "3o!", ""},
      {"rle a header after the body is none", "3o$\nx = 1, rule = B2/S\n!", ""},
      {"rle a header without its line end", "x = 0, y = 0, rule = B3/S23:T10,10\no!", "B3/S23:T10,10"},
      {"life 1.05", "#Life 1.05\n#D x\n#R 23/36\n#P 0 0\n*\n", "23/36"},
      {"life 1.05 the first #R", "#Life 1.05\n#R 23/3\n#R 1/1\n*\n", "23/3"},
      {"life 1.06", "#Life 1.06\n0 0\n", ""},
      {"plaintext", "!Name: x\n#R w22\nO\n", ""},
      {"macrocell", "[M2] (golly 2.0)\n#R w22\n*$\n", "w22"},
      {"macrocell none", "[M2] (golly 2.0)\n*$\n", ""},
      {"a long rule is cut", "x = 1, rule = " + std::string(300, 'B') + "\no!", std::string(200, 'B') + "..."},
  };
  for (const NamedRule& f : files) {
    SCOPED_TRACE(f.name);
    Universe universe(1 << 12);
    Viewport viewport;
    auto input = RleInput::FromBytes(f.bytes);
    // Called directly because the rule is in the ReadResult.
    const ReadResult result = ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800});
    EXPECT_EQ(result.rule, f.rule);
    // Cells must load whatever rule is named, Life or not.
    EXPECT_GT(universe.population, 0);
  }
}

}  // namespace
}  // namespace zelk::testing
