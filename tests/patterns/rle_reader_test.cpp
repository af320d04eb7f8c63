/*
 * Pins down how RLE text turns into live cells, with a table of short bodies and with random files
 * checked against ReadLineByLine, a second reader that works on whole lines. Further tests cover
 * the scale chosen for the loaded box, the two kinds of line end and loads cut off by the
 * universe's record limit. Expected cells are sorted row by row before they are compared, because
 * LiveCells returns them in that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"

namespace zelk::testing {
namespace {

constexpr int32_t Max32 = 2147483647;
// 2147483648 does not fit an int, so the smallest value cannot be written as one negated int
// literal.
constexpr int32_t Min32 = -2147483647 - 1;

struct BodyCase {
  const char* name;
  std::string body;  // follows a header line
  std::vector<CellKey> cells;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

// In "bo2\no!" the 2 is dropped at the line end, so the second o counts once, in column 2. In
// "2x3o!" the x ends the count at 2 and the 3 is ignored. In "3O$o!" the O is passed over but the
// count stays for the row end, so the cell is in row 3. Two row ends of 2147483647 add up to 2^32
// - 2, which as a 32-bit row is -2.
const BodyCase BodyCases[] = {
    {"glider", "bo$2bo$3o!", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"no terminator", "bo$2bo$3o", {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
    {"empty row", "3o$$o!", {{0, 0}, {1, 0}, {2, 0}, {0, 2}}},
    {"spaces anywhere", "2 o 3 b o !", {{0, 0}, {1, 0}, {5, 0}}},
    {"spaces inside a count", "1 2o!", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                                        {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}}},
    {"spaces before the first byte", "   2o!", {{0, 0}, {1, 0}}},
    {"zero count acts as one", "0o0b0o!", {{0, 0}, {2, 0}}},
    {"leading zeros", "003o!", {{0, 0}, {1, 0}, {2, 0}}},
    {"x carries across lines", "2o\n3o!", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {"count at line end is lost", "bo2\no!", {{1, 0}, {2, 0}}},
    {"count stops at a stray byte", "2x3o!", {{0, 0}, {1, 0}}},
    {"line starting with another letter", "x3o!", {}},
    {"upper-case O is passed over", "3O$o!", {{0, 3}}},
    {"reading stops at the first !", "o!o\no!", {{0, 0}}},
    {"! as a line's first byte", "o\n!\no!", {{0, 0}}},
    {"0xEE counts as o", "\xEE!", {{0, 0}}},
    {"0xEE with a count", "2\xEE" "b\xEE!", {{0, 0}, {1, 0}, {3, 0}}},
    {"leading row ends and dead cells", "$$2bo!", {{2, 2}}},
    {"comment, tab and letter lines skipped", "#C 3o\n\t3o\nB3o\nrule3o\nbo!", {{1, 0}}},
    {"empty lines skipped", "o\n\n   \no!", {{0, 0}, {1, 0}}},
    {"lone CR kept as a byte", "2o\r3o!", {{0, 0}, {1, 0}, {2, 0}}},
    {"line starting with a lone CR", "\r2o!", {}},
    {"CR LF line ends", "2o\r\n3o\r\n!", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {"0x1A ends the file", "2o\x1A" "3o!", {{0, 0}, {1, 0}}},
    {"count above the limit saturates", "99999999999bo!", {{Max32, 0}}},
    {"2^32 saturates rather than wrapping", "4294967296bo!", {{Max32, 0}}},
    {"dead run wraps the column", "2147483647b2bo!", {{Min32 + 1, 0}}},
    {"live run wraps the column", "2147483647b2o!", {{Max32, 0}, {Min32, 0}}},
    {"row ends wrap the row", "2147483647$2$o!", {{0, Min32 + 1}}},
    {"huge runs cost nothing", "2147483647b2147483647$2147483647b2147483647$o!", {{0, -2}}},
};

class BodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyTest, MakesTheListedCellsAlive) {
  Universe universe(1 << 12);
  Viewport viewport;
  // The header keeps the body off the first line, where a "!" would make the file plaintext.
  EXPECT_EQ(LoadBytes(universe, viewport, "x = 3, y = 3, rule = B3/S23\n" + GetParam().body), 0);
  std::vector<CellKey> expected = GetParam().cells;
  std::sort(expected.begin(), expected.end(), RowMajor{});
  EXPECT_EQ(LiveCells(universe), expected);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyTest, ::testing::ValuesIn(BodyCases),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                           // A parameter name may hold only letters, digits and underscores, so
                           // the rest is dropped and the remaining text must be unique.
                           std::string name;
                           for (const char* c = info.param.name; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// The reading rules as written, a whole line at a time: text mode, spaces removed, the first
// byte, and each count taken from the bytes between two tag letters.
std::vector<CellKey> ReadLineByLine(const std::string& bytes) {
  std::string text;
  // Text mode: 0x1A ends the file, and a CR is dropped only when an LF follows it directly. A lone
  // CR stays and later stops a count like any stray byte.
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
  }
  // Takes unsigned char because 0xEE would be negative in a signed char and never match.
  const auto isTag = [](unsigned char c) { return c == 'o' || c == 'b' || c == '$' || c == 0xEE; };
  const auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  std::vector<CellKey> cells;
  // Both live outside the line loop, so a row goes on across line ends until a "$" resets x. Being
  // unsigned, they wrap without undefined behaviour.
  uint32_t x = 0;
  uint32_t y = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line;
    // Spaces go before anything else is judged, so "1 2o" has a count of 12 and "   2o" starts
    // with a digit.
    for (std::size_t i = start; i < end; ++i) {
      if (text[i] != ' ') line += text[i];
    }
    start = end + 1;
    // Such a line is skipped whole, even if it holds tags further on, and the position stays where
    // it was.
    if (line.empty() || !(isDigit(line[0]) || isTag(line[0]) || line[0] == '!')) continue;
    // Starts again on each line, which is why a count at a line's end is lost.
    std::size_t afterTag = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = line[i];
      if (c == '!') return cells;
      if (!isTag(c)) continue;
      uint32_t n = 0;
      // The digits must follow the previous tag directly; the first other byte ends the count, and
      // digits after that byte are not looked at.
      for (std::size_t j = afterTag; j < i && isDigit(line[j]); ++j) n = n * 10 + uint32_t(line[j] - '0');
      afterTag = i + 1;
      if (n == 0) n = 1;
      if (c == 'b') {
        x += n;
      } else if (c == '$') {
        y += n;
        x = 0;
      } else {
        for (uint32_t k = 0; k < n; ++k) cells.push_back({int32_t(x++), int32_t(y)});
      }
    }
  }
  return cells;
}

TEST(RleReader, RandomFilesReadAsByTheLineRules) {
  // Bytes listed twice are drawn twice as often, so "o", "b" and "$" make up 6 of the 22 chances
  // and most files hold some cells.
  const char bytes[] = {'o', 'o', 'b', 'b', '$', '$', '!', '0', '1', '2', '9', ' ', ' ', '\r',
                        '\n', '\n', 'x', 'O', '\t', '#', '\xEE', '\x1A'};
  // With a fixed seed, a file that fails comes up again in the next run.
  std::mt19937 random(20261222);
  for (int round = 0; round < 5000; ++round) {
    std::string file;
    const int length = 1 + int(random() % 40);
    for (int i = 0; i < length; ++i) {
      char c = bytes[random() % sizeof bytes];
      // Fewer ends, so that most files go on for a while.
      if ((c == '!' || c == '\x1A') && random() % 4 != 0) c = 'b';
      // Counts of at most two digits keep the runs short.
      if (c >= '0' && c <= '9' && !file.empty() && file.back() >= '0' && file.back() <= '9') c = 'o';
      file += c;
    }
    // A "!" first is a plaintext file's comment.
    if (file[0] == '!') file[0] = 'b';
    Universe universe(1 << 16);
    Viewport viewport;
    LoadBytes(universe, viewport, file);
    std::vector<CellKey> expected = ReadLineByLine(file);
    std::sort(expected.begin(), expected.end(), RowMajor{});
    // unique removes only neighbours that are equal, so it has to follow the sort. A universe
    // holds a cell once however often the file names it.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(LiveCells(universe), expected) << ::testing::PrintToString(file);
  }
}

TEST(RleReader, LeavesTheOriginAloneWhenThePatternStartsOffCorner) {
  Universe universe(1 << 12);
  Viewport viewport;
  LoadBytes(universe, viewport, "$$2bo!");
  // Empty rows and columns ahead of an RLE pattern count, so the box starts at (2, 2) instead of
  // being moved to the corner.
  EXPECT_EQ(universe.minX, 2);
  EXPECT_EQ(universe.minY, 2);
  EXPECT_EQ(viewport.originX, 0);
  EXPECT_EQ(viewport.originY, 0);
}

struct FitCase {
  const char* name;
  std::string bytes;
  int32_t width;
  int32_t height;
  int32_t scale;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

// A positive scale is pixels per cell: 300 columns at 3 take 900 of 1000 pixels, and 4 would need
// 1200. A negative one is cells per pixel: 500 columns at -6 take 84 of 100 pixels. At 4194304
// cells per pixel, 1000 pixels span 4194304000 columns, enough for 2^31 + 1 but short of 2^32,
// which needs the next doubling.
const FitCase FitCases[] = {
    {"glider", "x = 3, y = 3\nbo$2bo$3o!", 1000, 800, 32},
    {"header only", "x = 3, y = 3, rule = B3/S23\n", 1000, 800, 32},
    {"empty file", "", 1000, 800, 32},
    // The empty box's extents come out as 2 by 2: 30 / 2 pixels.
    {"empty file in a small area", "", 40, 30, 15},
    {"300 by 10", "300o$8$o!", 1000, 800, 3},
    {"500 by 1 in a small area", "500o!", 100, 80, -6},
    // The box spans -2^31 .. 0: 2^31 + 1 columns, which a 32-bit extent would make negative.
    {"2^31 + 1 columns", "o2147483647bo!", 1000, 800, -4194304},
    {"2^32 columns", "2147483647b2o!", 1000, 800, -8388608},
    {"2^32 rows", "2147483647$o$o!", 1000, 800, -8388608},
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, SetsTheScaleForTheLoadedBox) {
  Universe universe(1 << 12);
  Viewport viewport;
  // None of the cases expects 5, so a load that left the scale alone would fail each of them.
  viewport.scale = 5;
  LoadBytes(universe, viewport, GetParam().bytes, {0, 0, GetParam().width, GetParam().height});
  EXPECT_EQ(viewport.scale, GetParam().scale);
}

// Without a name function GoogleTest numbers the cases; PrintTo adds the readable name.
INSTANTIATE_TEST_SUITE_P(Fits, FitTest, ::testing::ValuesIn(FitCases));

TEST(RleReader, CrLfAndBareLfFilesLoadTheSameCells) {
  std::string lf = "#N sample\nx = 40, y = 9, rule = B3/S23\n";
  for (int row = 0; row < 9; ++row) lf += std::to_string(row + 1) + "b" + std::to_string(row * 3 + 1) + "o$\n";
  // Ends a line in a count, which must be dropped just the same when a CR stands before the LF.
  lf += "bo2\n3bo!\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  Universe fromLf(1 << 12);
  Universe fromCrLf(1 << 12);
  Viewport viewport;
  LoadBytes(fromLf, viewport, lf);
  LoadBytes(fromCrLf, viewport, crlf);
  // The nine rows hold 1, 4, 7 and so on up to 25 cells, 117 together, and the last two lines add
  // 2. Two loads that stopped early could not pass as equal.
  EXPECT_GT(fromLf.population, 100);
  EXPECT_EQ(LiveCells(fromLf), LiveCells(fromCrLf));
}

TEST(RleReader, RecordLimitKeepsTheCellsBeforeItAndRaisesOverflowOnce) {
  Universe universe(200);
  Viewport viewport;
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  std::string body = "x = 30, y = 40\n";
  std::vector<CellKey> inFileOrder;
  for (int32_t row = 0; row < 40; row += 2) {
    // Thirty live cells and then two row ends, so the rows 0, 2, 4 up to 38 are filled, 600 cells
    // in all and far more than 200 records hold.
    body += "30o2$";
    for (int32_t x = 0; x < 30; ++x) inFileOrder.push_back({x, row});
  }
  body += "!";

  EXPECT_EQ(LoadBytes(universe, viewport, body), 1);
  EXPECT_EQ(overflows, 1);
  ASSERT_GT(universe.population, 0);
  // The cells that stay must be exactly the first ones in the file: a reader that passed over a
  // refused cell and placed a later one would not match.
  std::vector<CellKey> prefix(inFileOrder.begin(), inFileOrder.begin() + universe.population);
  std::sort(prefix.begin(), prefix.end(), RowMajor{});
  EXPECT_EQ(LiveCells(universe), prefix);
  // The fit still runs on the cells that stay.
  EXPECT_EQ(viewport.scale, ChooseFitScale(int64_t{universe.maxX} - universe.minX + 1,
                                           int64_t{universe.maxY} - universe.minY + 1, 1000, 800));
}

TEST(RleReader, HugeLiveRunStopsAtTheRecordLimit) {
  Universe universe(1000);
  Viewport viewport;
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  // The run must end at the first refused cell; trying the remaining columns would take about two
  // billion more attempts.
  EXPECT_EQ(LoadBytes(universe, viewport, "2147483647o!"), 1);
  EXPECT_EQ(overflows, 1);
  EXPECT_GT(universe.population, 0);
  EXPECT_EQ(universe.minX, 0);
  // The cells fill columns 0 to population - 1 without a gap, and the refused cell has not widened
  // the box.
  EXPECT_EQ(universe.maxX, universe.population - 1);
}

}  // namespace
}  // namespace zelk::testing
