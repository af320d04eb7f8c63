// Loads that run out of memory stop with the cells read so far, tried in a child whose address
// space is limited.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "patterns/gzip_helper.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"

namespace zelk::testing {
namespace {

#ifndef _WIN32

// Isolated cells cost every engine the most memory per cell.
std::string ScatteredCells(int rows, int perRow) {
  std::string body = "x = 0, y = 0, rule = B3/S23\n";
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < perRow; ++i) body += "o99b";
    body += "99$\n";
  }
  return body + "!";
}

// The same as a compressed Life 1.06 file, read in two passes.
std::string CompressedScatteredCells(int rows, int perRow) {
  std::string body = "#Life 1.06\n";
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < perRow; ++i) body += std::to_string(i * 100) + " " + std::to_string(row * 100) + "\n";
  }
  return Gzip(body, Z_BEST_SPEED);
}

// One cell in every square of 128 x 128, as a macrocell whose few lines describe far more of them.
std::string MacrocellScatteredCells(int, int) {
  std::string file = "[M2]\n*$\n4 1 0 0 0\n5 2 0 0 0\n6 3 0 0 0\n7 4 0 0 0\n";
  for (int level = 8; level <= 20; ++level) {
    const std::string below = std::to_string(level - 3);
    file += std::to_string(level) + " " + below + " " + below + " " + below + " " + below + "\n";
  }
  return file;
}

class LoadMemory : public ::testing::TestWithParam<std::string (*)(int, int)> {};

TEST_P(LoadMemory, ALoadThatRunsOutOfMemoryKeepsTheCellsReadSoFar) {
  if (ZELK_ADDRESS_SANITIZER) GTEST_SKIP() << "address-space limits cannot be tried under AddressSanitizer";
  const std::unique_ptr<RleInput> input = RleInput::FromBytes(GetParam()(2000, 1000));
  Universe universe;
  Viewport viewport;
  const ChildEnd end = RunInChild([&] {
    if (!LimitAddressSpace(uint64_t{96} << 20)) return 10;
    const int result = ReadRleFile(universe, viewport, *input, {0, 0, 1000, 800}).stopped;
    if (result != ReadOutOfMemory) return 11;
    // What was loaded is whole: every cell counted once, inside the box, the scale fitted to it.
    int32_t walked = 0;
    bool inBox = true;
    universe.ForEachLive([&](CellKey key) {
      ++walked;
      inBox = inBox && key.x >= universe.minX && key.x <= universe.maxX && key.y >= universe.minY &&
              key.y <= universe.maxY && universe.IsAlive(key.x, key.y);
    });
    if (walked == 0 || walked != universe.population || !inBox) return 12;
    if (viewport.scale > 0) return 13;
    // And the program goes on.
    universe.Clear();
    if (LoadBytes(universe, viewport, "x = 3, y = 3\nbo$2bo$3o!") != 0 || universe.population != 5) return 14;
    return 0;
  });
  EXPECT_TRUE(end.Exited(0)) << "status " << end.status << ", signal " << end.signal;
}

INSTANTIATE_TEST_SUITE_P(Rle, LoadMemory, ::testing::Values(&ScatteredCells));
INSTANTIATE_TEST_SUITE_P(CompressedLife, LoadMemory, ::testing::Values(&CompressedScatteredCells));
INSTANTIATE_TEST_SUITE_P(Macrocell, LoadMemory, ::testing::Values(&MacrocellScatteredCells));

#endif

}  // namespace
}  // namespace zelk::testing
