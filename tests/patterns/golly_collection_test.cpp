/*
 * Compares the cells this program loads from pattern files with the cells the bgolly command reads
 * from the same files. For a comparison, ReadRleFile fills a Universe whose live cells are listed,
 * while RunGolly has bgolly rewrite the file as RLE that ParseGollyRows turns into cells. The RLE,
 * Life and plaintext comparisons move both sides to the corner first, since only the shape matters
 * there; the macrocell ones leave our cells where the load put them. Tests skip when bgolly or its
 * patterns are not installed, and Windows builds compile none of this.
 */
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "patterns/macrocell_cases.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"
#include "patterns/text_format_cases.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const fs::path Patterns = "/usr/share/golly/Patterns";
const fs::path Collection = Patterns / "Life";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, so a missing bgolly output later parses to
  // no cells.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The content of a file, inflated when it is compressed.
std::string ReadContent(const fs::path& path) {
  // zlib hands over files without a gzip header unchanged, so plain and compressed files take the
  // same path.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char buffer[65536];
  // gzread returns 0 at the end and -1 on an error; both end the loop, and what was inflated
  // before is kept.
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
  gzclose(file);
  return text;
}

// The rule named in the header line, upper-cased; empty when the header names none.
std::string HeaderRule(const std::string& text) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    // The last line may lack its line end.
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == '#') continue;
    // The first line that is neither blank nor a comment decides: if it is no header, the file
    // names no rule.
    if (line[0] != 'x') return {};
    const std::size_t rule = line.find("rule");
    if (rule == std::string::npos) return {};
    std::string value;
    // Stops at a comma, so "rule = b3/s23:T100,100" gives "B3/S23:T100"; LifeRule then cuts at the
    // colon.
    for (std::size_t i = line.find('=', rule) + 1; i < line.size() && line[i] != ','; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (!std::isspace(c)) value += static_cast<char>(std::toupper(c));
    }
    return value;
  }
  return {};
}

// Golly writes plain two-state RLE: '#' and 'x' lines, then counted b, o and $ tokens, from
// the top left corner of the box. At most limit cells are taken, the first in row order.
std::vector<CellKey> ParseGollyRows(std::istream& in, std::size_t limit) {
  std::vector<CellKey> cells;
  int32_t x = 0;
  int32_t y = 0;
  // Zero stands for no digits seen, which a token reads as one. It survives a line end, so a count
  // and its letter may stand on different lines.
  int64_t count = 0;
  bool skipping = false;
  bool lineStart = true;
  char c;
  // The limit is tested before reading on, so a huge output is left unread once enough cells are
  // taken.
  while (cells.size() < limit && in.get(c)) {
    if (c == '\n') {
      lineStart = true;
      skipping = false;
      continue;
    }
    // Only the first character of a line can start a skipped line.
    if (lineStart && (c == '#' || c == 'x')) skipping = true;
    lineStart = false;
    if (skipping || c == '\r') continue;
    if (c >= '0' && c <= '9') {
      count = count * 10 + (c - '0');
      continue;
    }
    // For example "bo$2bo$3o!" gives (1, 0), then (2, 1), then (0, 2), (1, 2) and (2, 2).
    const int64_t n = count == 0 ? 1 : count;
    count = 0;
    if (c == 'b') x += int32_t(n);
    if (c == 'o') {
      // The limit can fall inside a run: with one cell left to take, "3o" adds just its first.
      for (int64_t i = 0; i < n && cells.size() < limit; ++i) cells.push_back({x++, y});
    }
    // A counted $ also passes empty rows: "2$" goes down two rows, back to column 0.
    if (c == '$') {
      y += int32_t(n);
      x = 0;
    }
    if (c == '!') break;
  }
  return cells;
}

std::vector<CellKey> ParseGollyOutput(const std::string& text) {
  std::istringstream in(text);
  // The largest size_t serves as no limit.
  return MovedToCorner(ParseGollyRows(in, std::size_t(-1)));
}

// The shell's command -v succeeds only when it finds the name, so the exit status answers the
// question.
bool BgollyInstalled() { return std::system("command -v bgolly >/dev/null 2>&1") == 0; }

fs::path TempPath(const std::string& name) {
  // The clock reading keeps files of separate calls apart.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return fs::temp_directory_path() / ("zelk-golly-" + std::to_string(stamp) + "-" + name);
}

// Writes what bgolly reads from a file as RLE; macrocells need its HashLife algorithm.
void RunGolly(const fs::path& file, const fs::path& output, bool macrocell = false) {
  // Without this, a run that writes nothing would leave the previous file's output to be compared
  // again.
  fs::remove(output);
  // -m 0 runs no generations, so the output holds the pattern as it was read. The quotes keep
  // paths with spaces whole.
  const std::string command = std::string("bgolly ") + (macrocell ? "-h " : "") + "-q -q -m 0 -o '" + output.string() +
                              "' '" + file.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The cells bgolly reads from a file, moved so that their box starts at (0, 0).
std::vector<CellKey> GollyCells(const fs::path& file, const fs::path& output, bool macrocell = false) {
  RunGolly(file, output, macrocell);
  return ParseGollyOutput(ReadBytes(output));
}

std::vector<CellKey> OurCells(Universe& universe, const fs::path& file, int expectedResult = 0) {
  Viewport viewport;
  // Callers reuse one universe for many files, and cells of the last one must not remain.
  universe.Clear();
  auto input = OpenRleFile(file.u16string());
  EXPECT_NE(input, nullptr);
  // The ASSERT macros return void and cannot be used in a function with a result, so a failed open
  // is reported above and left here.
  if (!input) return {};
  EXPECT_EQ(ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}).stopped, expectedResult);
  EXPECT_FALSE(input->Damaged());
  return LiveCells(universe);
}

// Files with the given ending, under folder, sorted.
std::vector<fs::path> FilesEndingIn(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The whole name is matched, not its extension, so ".rle.gz" works as an ending and ".rle"
    // does not pick up compressed files.
    if (entry.is_regular_file() && name.size() > ending.size() && name.ends_with(ending)) files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Other rules and multi-state rules are not this program's patterns; the cells of a
// bounded grid's pattern (after the colon) are read like any others.
bool LifeRule(const std::string& content) {
  const std::string rule = HeaderRule(content);
  // A file that names no rule counts as Life.
  return rule.empty() || rule.substr(0, rule.find(':')) == "B3/S23";
}

TEST(GollyCollection, EveryTwoStateLifeFileLoadsTheCellsGollyReads) {
  if (!fs::is_directory(Collection) || !BgollyInstalled()) GTEST_SKIP() << "bgolly or its patterns are not installed";
  const std::vector<fs::path> files = FilesEndingIn(Collection, ".rle");
  ASSERT_FALSE(files.empty());
  const fs::path output = TempPath("out.rle");
  Universe universe(1 << 22);
  int compared = 0;
  for (const fs::path& file : files) {
    if (!LifeRule(ReadBytes(file))) continue;
    SCOPED_TRACE(file.string());
    const std::vector<CellKey> golly = GollyCells(file, output);
    // Comparing inside EXPECT_TRUE keeps long cell lists out of the failure message; the trace
    // names the file.
    EXPECT_TRUE(MovedToCorner(OurCells(universe, file)) == golly) << "the cells differ from Golly's";
    ++compared;
  }
  fs::remove(output);
  // Guards against a pass in which the rule filter left hardly anything to compare.
  EXPECT_GT(compared, 100);
}

// Life 1.05 files and gzip-compressed RLE files from the whole collection; one of the
// latter is plain RLE under a compressed file's name.
TEST(GollyCollection, LifeAndCompressedFilesLoadTheCellsGollyReads) {
  if (!fs::is_directory(Patterns) || !BgollyInstalled()) GTEST_SKIP() << "bgolly or its patterns are not installed";
  std::vector<fs::path> files = FilesEndingIn(Patterns, ".lif");
  const std::vector<fs::path> compressed = FilesEndingIn(Patterns, ".rle.gz");
  files.insert(files.end(), compressed.begin(), compressed.end());
  const fs::path output = TempPath("out.rle");
  Universe universe(1 << 22);
  int lif = 0;
  int gz = 0;
  for (const fs::path& file : files) {
    // The rule must come from inflated text: raw gzip bytes do not start with 'x', so HeaderRule
    // would find no rule and any compressed file would pass as Life.
    if (!LifeRule(ReadContent(file))) continue;
    SCOPED_TRACE(file.string());
    const std::vector<CellKey> golly = GollyCells(file, output);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(golly.empty());
    EXPECT_TRUE(MovedToCorner(OurCells(universe, file)) == golly) << "the cells differ from Golly's";
    // The extension of "a.rle.gz" is ".gz", so everything but ".lif" counts as compressed.
    ++(file.extension() == ".lif" ? lif : gz);
  }
  fs::remove(output);
  EXPECT_GE(lif, 3);
  EXPECT_GE(gz, 8);
}

TEST(GollyCollection, MadeUpLifeAndPlaintextFilesLoadTheCellsGollyReads) {
  if (!BgollyInstalled()) GTEST_SKIP() << "bgolly is not installed";
  // All cases are written under this one name, so its ending says nothing about their format.
  const fs::path input = TempPath("in.txt");
  const fs::path output = TempPath("out.rle");
  Universe universe(1 << 16);
  for (const TextFormatCase& c : TextFormatCases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // either reader opens the file.
    std::ofstream(input, std::ios::binary) << c.bytes;
    EXPECT_EQ(MovedToCorner(OurCells(universe, input)), GollyCells(input, output));
  }
  for (const TextFormatCase& c : MacrocellCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(input, std::ios::binary) << c.bytes;
    // Our cells are not moved here: the load itself must place the box at (0, 0).
    EXPECT_EQ(OurCells(universe, input), GollyCells(input, output, true));
  }
  fs::remove(input);
  fs::remove(output);
}

// The two-state macrocells of the collection: multi-state ones have nodes of level 1.
std::vector<fs::path> TwoStateMacrocells() {
  std::vector<fs::path> files;
  // This runs while tests are registered, before any could skip, and iterating a missing folder
  // would throw.
  if (!fs::is_directory(Patterns)) return files;
  for (const std::string ending : {".mc", ".mc.gz"}) {
    for (const fs::path& file : FilesEndingIn(Patterns, ending)) {
      std::istringstream lines(ReadContent(file));
      bool multiState = false;
      for (std::string line; !multiState && std::getline(lines, line);) multiState = line.starts_with("1 ");
      if (!multiState) files.push_back(file);
    }
  }
  return files;
}

// One test per file, so that a failure or a stop at the limit concerns that file alone.
class GollyMacrocell : public ::testing::TestWithParam<fs::path> {};

// Several are past the limit: their load stops at it with the first cells in RLE's row order,
// moved as the whole pattern is.
TEST_P(GollyMacrocell, LoadsTheCellsGollyReadsInRowOrderUpToTheLimit) {
  if (!BgollyInstalled()) GTEST_SKIP() << "bgolly is not installed";
  const fs::path& file = GetParam();
  const fs::path output = TempPath("out.rle");
  Universe universe(1 << 22);
  int overflows = 0;
  universe.overflowHandler = [&] { ++overflows; };
  Viewport viewport;
  auto input = OpenRleFile(file.u16string());
  ASSERT_NE(input, nullptr);
  const ReadResult result = ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800});
  EXPECT_FALSE(input->Damaged());
  const std::vector<CellKey> ours = LiveCells(universe);
  ASSERT_FALSE(ours.empty());
  RunGolly(file, output, true);
  // Parsed from the stream rather than read whole, as only the first cells may be needed.
  std::ifstream golly(output, std::ios::binary);
  // A complete load is held against all of Golly's cells, a stopped one against as many as were
  // loaded.
  const std::size_t taken = result.stopped == 0 ? std::size_t(-1) : ours.size();
  std::vector<CellKey> expected = ParseGollyRows(golly, taken);
  std::sort(expected.begin(), expected.end(), RowMajor{});
  EXPECT_TRUE(ours == expected) << ours.size() << " cells against Golly's " << expected.size();
  if (result.stopped != 0) {
    // The limit is the only accepted reason to stop, and it must be reported once.
    EXPECT_EQ(result.stopped, ReadStoppedAtLimit);
    EXPECT_EQ(overflows, 1);
  } else {
    // Checked for complete loads only: the first rows of a stopped one need not reach the
    // pattern's leftmost column.
    EXPECT_EQ(universe.minX, 0);
    EXPECT_EQ(universe.minY, 0);
  }
  fs::remove(output);
}

INSTANTIATE_TEST_SUITE_P(Collection, GollyMacrocell, ::testing::ValuesIn(TwoStateMacrocells()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           // Test names may not hold dots, dashes or spaces, so only letters and
                           // digits are kept.
                           std::string name;
                           for (const char c : info.param.filename().string()) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });
// Without installed patterns the list is empty, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GollyMacrocell);

}  // namespace
}  // namespace zelk::testing

#endif
