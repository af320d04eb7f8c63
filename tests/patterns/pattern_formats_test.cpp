/*
 * Loads patterns from byte strings in memory and compares the live cells with expected lists,
 * first for the plain text formats and how they are told apart, then for the same kinds of content
 * compressed with gzip. The table-driven tests go through LoadBytes, the compressed ones through
 * Load, which also hands back the damage flag and why reading stopped. For broken compressed data
 * the expected cells come from inflating the same bytes with zlib directly and loading the outcome
 * as a plain file. Each load gets a universe of its own, so no cells carry over.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "patterns/gzip_helper.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"
#include "patterns/text_format_cases.h"

namespace zelk::testing {
namespace {

// Already in row-major order, so it can be compared with LiveCells without sorting.
const std::vector<CellKey> Glider = {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};

// GoogleTest takes only letters, digits and underscores in a parameter name, so everything else is
// dropped: "Life 1.0 is no header" becomes "Life10isnoheader". Names in one table must still
// differ after that.
std::string CaseName(const char* text) {
  std::string name;
  for (const char* c = text; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class TextFormatTest : public ::testing::TestWithParam<TextFormatCase> {};

TEST_P(TextFormatTest, MakesTheCellsAliveFromTheCorner) {
  Universe universe(1 << 12);
  Viewport viewport;
  EXPECT_EQ(LoadBytes(universe, viewport, GetParam().bytes), 0);
  std::vector<CellKey> expected = GetParam().cells;
  // LiveCells returns its cells sorted this way and each cell once, so a table may list them in
  // any order but not twice.
  std::sort(expected.begin(), expected.end(), RowMajor{});
  EXPECT_EQ(LiveCells(universe), expected);
  EXPECT_EQ(universe.minX, 0);
  EXPECT_EQ(universe.minY, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, TextFormatTest, ::testing::ValuesIn(TextFormatCases),
                         [](const ::testing::TestParamInfo<TextFormatCase>& info) { return CaseName(info.param.name); });

struct Recognition {
  const char* name;
  std::string bytes;
  std::vector<CellKey> cells;
};

// GoogleTest finds this through the argument's namespace and prints the name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const Recognition& c, std::ostream* out) { *out << c.name; }

// Only the first line tells the format; everything else is RLE, read where it puts the cells.
const Recognition Recognitions[] = {
    {"life 1.05 needs its header exactly", "#life 1.05\n*\n", {}},
    {"a header after the first line is no header", "\n#Life 1.05\n*\n", {}},
    {"a header with a space before it is no header", " #Life 1.06\n1 1\n", {}},
    {"Life 1.0 is no header", "#Life 1.0\n1 1\n*\n", {}},
    {"RLE with comment lines", "#N glider\n#C from somewhere\nx = 3, y = 3\nbo$2bo$3o!", Glider},
    {"RLE keeps its offset", "x = 0, y = 0\n$$2bo!", {{2, 2}}},
    {"plaintext needs a ! first", ".O\n..O\nOOO\n", {}},
    {"a ! in RLE's first line is plaintext", "!\n2o\nO.O", {{0, 0}, {2, 0}}},
    {"a ! after the first line is RLE's end", "o\n!\no", {{0, 0}}},
};

class RecognitionTest : public ::testing::TestWithParam<Recognition> {};

TEST_P(RecognitionTest, ReadsTheFormatTheContentNames) {
  Universe universe(1 << 12);
  Viewport viewport;
  LoadBytes(universe, viewport, GetParam().bytes);
  std::vector<CellKey> expected = GetParam().cells;
  std::sort(expected.begin(), expected.end(), RowMajor{});
  EXPECT_EQ(LiveCells(universe), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, RecognitionTest, ::testing::ValuesIn(Recognitions),
                         [](const ::testing::TestParamInfo<Recognition>& info) { return CaseName(info.param.name); });

TEST(TextFormats, LinesLongerThanABlockAndTheFitAreAsForRle) {
  // A Life 1.06 cell far off and a Life 1.05 row longer than the reader's block.
  Universe universe(1 << 12);
  Viewport viewport;
  std::string row(300000, '.');
  row += '*';
  EXPECT_EQ(LoadBytes(universe, viewport, "#Life 1.05\n#P -100 -100\n*\n" + row + "\n"), 0);
  // The first cell is at (-100, -100) in the file and the second 300000 columns to the right, one
  // row down. Moving the box to the corner gives (0, 0) and (300000, 1).
  EXPECT_EQ(LiveCells(universe), (std::vector<CellKey>{{0, 0}, {300000, 1}}));
  Universe rle(1 << 12);
  Viewport rleView;
  // The same box of 300001 by 2 cells written as RLE, so the fit must choose the same scale for
  // both.
  LoadBytes(rle, rleView, "x = 0\no$300000bo!");
  EXPECT_EQ(viewport.scale, rleView.scale);
  EXPECT_LT(viewport.scale, 0);

  Universe small(1 << 12);
  LoadBytes(small, viewport, "#Life 1.06\n-1000000 -1000000\n-999998 -999999\n");
  // The box runs from (-1000000, -1000000) to (-999998, -999999), which is 3 by 2 cells, so the
  // far-off position must not affect the scale.
  EXPECT_EQ(LiveCells(small), (std::vector<CellKey>{{0, 0}, {2, 1}}));
  EXPECT_EQ(viewport.scale, 32);
}

TEST(TextFormats, TheRecordLimitStopsTheLoadOnceWithTheCellsSoFar) {
  // Three isolated cells need 27 records; 18 allow two.
  Universe universe(18);
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  Viewport viewport;
  EXPECT_EQ(LoadBytes(universe, viewport, "#Life 1.06\n-10 -10\n0 0\n10 10\n"), 1);
  EXPECT_EQ(overflows, 1);
  // In the file these are (-10, -10) and (0, 0), both moved by 10. The third cell would have been
  // at (20, 20).
  EXPECT_EQ(LiveCells(universe), (std::vector<CellKey>{{0, 0}, {10, 10}}));
}

// What inflating the bytes yields before it stops, at their end or at damage.
std::string InflatedPrefix(const std::string& compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::string out;
  char buffer[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = uInt(compressed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // Appended before the result is looked at, so that bytes produced by the very call that meets
    // the damage are kept.
    out.append(buffer, sizeof buffer - stream.avail_out);
    // Z_BUF_ERROR means that no progress was possible. It is worth another round only if the
    // buffer was full with input left over; otherwise the input is used up and the loop must end.
    if (result == Z_BUF_ERROR && stream.avail_in > 0 && stream.avail_out == 0) result = Z_OK;
  }
  inflateEnd(&stream);
  return out;
}

struct Loaded {
  std::vector<CellKey> cells;
  bool damaged;
  int result;
};

Loaded Load(const std::string& bytes, int32_t maxRecords = 1 << 20) {
  Universe universe(maxRecords);
  Viewport viewport;
  auto input = RleInput::FromBytes(bytes);
  // Damaged() is asked only after this call, because damage deep in the data is met while reading
  // and not when the input is made.
  const int result = ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}).stopped;
  return {LiveCells(universe), input->Damaged(), result};
}

// A long RLE body of random runs, so that even compressed it spans several of the reader's blocks.
std::string LongRle() {
  // The fixed seed gives the same text on every call, so separate calls and repeated runs work on
  // identical bytes.
  std::mt19937 random(14);
  std::string text = "#C random rows\nx = 0, y = 0, rule = B3/S23\n";
  for (int row = 0; row < 2000; ++row) {
    for (int i = 0; i < 24; ++i) text += std::to_string(1 + random() % 2) + "o" + std::to_string(1 + random() % 999999) + "b";
    text += "$\n";
  }
  return text + "!";
}

TEST(CompressedFiles, ReadAsTheBytesTheyHold) {
  const std::string plainFiles[] = {"x = 3, y = 3\r\nbo$2bo$3o!", "#Life 1.06\n0 0\n-2 5\n", "!x\n.O\nO.O\n",
                                    "#Life 1.05\n#P -3 4\n*.*\n", LongRle()};
  for (const std::string& plain : plainFiles) {
    SCOPED_TRACE(plain.substr(0, 20));
    const Loaded expected = Load(plain);
    // Two loads that both found nothing would compare equal below and prove nothing.
    ASSERT_FALSE(expected.cells.empty());
    // Level 0 wraps the bytes in gzip without compressing them, while the highest level really
    // compresses them, so both kinds of block are decoded.
    for (int level : {0, Z_BEST_COMPRESSION}) {
      const Loaded got = Load(Gzip(plain, level));
      EXPECT_EQ(got.cells, expected.cells) << "level " << level;
      EXPECT_FALSE(got.damaged);
    }
  }
}

TEST(CompressedFiles, MembersOneAfterAnotherAreOneFileAndTrailingBytesAreIgnored) {
  const std::string plain = LongRle();
  // A third of the length may fall inside a line or even a count, so what has been read of it must
  // carry over from one gzip member to the next.
  const std::size_t cut = plain.size() / 3;
  const Loaded expected = Load(plain);
  const Loaded joined = Load(Gzip(plain.substr(0, cut)) + Gzip(plain.substr(cut)));
  EXPECT_EQ(joined.cells, expected.cells);
  EXPECT_FALSE(joined.damaged);
  // 0x1F is the first byte of a gzip header, so it looks like the start of another member that
  // never comes. The zero bytes are built by length because a literal would end at the first one.
  for (const std::string& trailing : {std::string(1, '\0'), std::string(700, '\0'), std::string("\x1F"), std::string("junk")}) {
    const Loaded got = Load(Gzip("x = 3, y = 3\nbo$2bo$3o!") + trailing);
    EXPECT_EQ(got.cells, Glider);
    EXPECT_FALSE(got.damaged);
  }
}

TEST(CompressedFiles, DamagedOrCutShortLoadWhatCameBeforeAndSaySo) {
  const std::string plain = LongRle();
  const std::string compressed = Gzip(plain);
  // Makes sure that half the length lies beyond the reader's first block of 65536 bytes.
  ASSERT_GT(compressed.size(), 2 * 65536u);
  std::vector<std::string> broken;
  // 2 bytes are the gzip magic alone, 10 the fixed part of the header, and 700 end inside the
  // data. The trailer is 8 bytes long, so cutting 9 also takes the last byte of the data, and
  // cutting 1 only harms the trailer.
  for (std::size_t length : {std::size_t(2), std::size_t(10), std::size_t(700), compressed.size() / 2,
                             compressed.size() - 9, compressed.size() - 1}) {
    broken.push_back(compressed.substr(0, length));
  }
  // Offset 3 is the header's flag byte and 900 lies in the data. The fourth byte from the end
  // starts the stored length, so there the whole content inflates before the check fails.
  for (std::size_t at : {std::size_t(3), std::size_t(900), compressed.size() - 4}) {
    std::string flipped = compressed;
    flipped[at] = char(flipped[at] ^ 0x55);
    broken.push_back(flipped);
  }
  for (const std::string& bytes : broken) {
    const std::string recovered = InflatedPrefix(bytes);
    SCOPED_TRACE("compressed " + std::to_string(bytes.size()) + " bytes, " + std::to_string(recovered.size()) +
                 " recovered");
    const Loaded got = Load(bytes);
    EXPECT_TRUE(got.damaged);
    // Damage is told by the flag alone; the reading itself counts as having reached the end.
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.cells, Load(recovered).cells);
  }
  // The damage found in the first pass of a Life file is known after the second.
  const Loaded life = Load(Gzip("#Life 1.06\n5 5\n7 7\n" + std::string(5000, '#')).substr(0, 60));
  EXPECT_TRUE(life.damaged);
  EXPECT_EQ(life.cells, (std::vector<CellKey>{{0, 0}, {2, 2}}));
}

TEST(CompressedFiles, OnlyTheContentTellsThatAFileIsCompressed) {
  // A lone magic byte, and RLE whose first bytes happen to be binary.
  EXPECT_EQ(Load("\x1F").cells, std::vector<CellKey>{});
  // A gzip file starts with 0x1F 0x8B, so one byte alone is read as text and is no damage.
  EXPECT_FALSE(Load("\x1F").damaged);
  EXPECT_EQ(Load("\x1F\n3o!").cells, (std::vector<CellKey>{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_FALSE(Load("x = 1\no!").damaged);
}

TEST(CompressedFiles, TheRecordLimitStopsTheLoadAsForAPlainFile) {
  const std::string plain = "x = 21, y = 1\no9bo9bo!";
  const Loaded got = Load(Gzip(plain), 18);
  EXPECT_EQ(got.result, 1);
  // Isolated cells take 9 records each, so 18 hold those in columns 0 and 10, and the one in
  // column 20 is refused.
  EXPECT_EQ(got.cells, (std::vector<CellKey>{{0, 0}, {10, 0}}));
  EXPECT_FALSE(got.damaged);
}

}  // namespace
}  // namespace zelk::testing
