#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const fs::path Collection = "/usr/share/golly/Patterns/Life";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rule named in the header line, upper-cased; empty when the header names none.
std::string HeaderRule(const std::string& text) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != 'x') return {};
    const std::size_t rule = line.find("rule");
    if (rule == std::string::npos) return {};
    std::string value;
    for (std::size_t i = line.find('=', rule) + 1; i < line.size() && line[i] != ','; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (!std::isspace(c)) value += static_cast<char>(std::toupper(c));
    }
    return value;
  }
  return {};
}

// Golly writes plain two-state RLE: '#' and 'x' lines, then counted b, o and $ tokens.
std::vector<CellKey> ParseGollyOutput(const std::string& text) {
  std::vector<CellKey> cells;
  int32_t x = 0;
  int32_t y = 0;
  int64_t count = 0;
  bool skipping = false;
  bool lineStart = true;
  for (char c : text) {
    if (c == '\n') {
      lineStart = true;
      skipping = false;
      continue;
    }
    if (lineStart && (c == '#' || c == 'x')) skipping = true;
    lineStart = false;
    if (skipping || c == '\r') continue;
    if (c >= '0' && c <= '9') {
      count = count * 10 + (c - '0');
      continue;
    }
    const int64_t n = count == 0 ? 1 : count;
    count = 0;
    if (c == 'b') x += int32_t(n);
    if (c == 'o') {
      for (int64_t i = 0; i < n; ++i) cells.push_back({x++, y});
    }
    if (c == '$') {
      y += int32_t(n);
      x = 0;
    }
    if (c == '!') break;
  }
  return MovedToCorner(cells);
}

bool BgollyInstalled() { return std::system("command -v bgolly >/dev/null 2>&1") == 0; }

TEST(GollyCollection, EveryTwoStateLifeFileLoadsTheCellsGollyReads) {
  if (!fs::is_directory(Collection) || !BgollyInstalled()) GTEST_SKIP() << "bgolly or its patterns are not installed";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(Collection)) {
    if (entry.is_regular_file() && entry.path().extension() == ".rle") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path output = fs::temp_directory_path() / ("zelk-golly-" + std::to_string(stamp) + ".rle");
  Universe universe(1 << 22);
  Viewport viewport;
  int compared = 0;
  for (const fs::path& file : files) {
    // Other rules and multi-state rules are not this program's patterns; the cells of
    // a bounded grid's pattern (after the colon) are read like any others.
    const std::string rule = HeaderRule(ReadBytes(file));
    if (!rule.empty() && rule.substr(0, rule.find(':')) != "B3/S23") continue;
    SCOPED_TRACE(file.string());
    fs::remove(output);
    const std::string command = "bgolly -q -q -m 0 -o '" + output.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<CellKey> golly = ParseGollyOutput(ReadBytes(output));

    universe.Clear();
    auto input = OpenRleFile(file.u16string());
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}), 0);
    EXPECT_EQ(universe.population, int32_t(golly.size()));
    EXPECT_TRUE(MovedToCorner(LiveCells(universe)) == golly) << "the cells differ from Golly's";
    ++compared;
  }
  fs::remove(output);
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace zelk::testing

#endif
