// Pattern files read from a FIFO, which cannot go back for a second pass, load as the same
// bytes do from memory.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "patterns/gzip_helper.h"
#include "patterns/macrocell_cases.h"
#include "patterns/pattern_helpers.h"
#include "patterns/rle.h"
#include "patterns/scratch_folder.h"

namespace zelk::testing {
namespace {

struct Loaded {
  std::vector<CellKey> cells;
  ReadResult result;
  int overflows = 0;
  bool damaged = false;
  bool rewinds = false;
};

Loaded LoadFrom(RleInput& input, int32_t maxRecords) {
  Loaded loaded;
  Universe universe(maxRecords);
  // Counts every call rather than setting a flag, so a test can tell one overflow report from
  // several.
  universe.overflowHandler = [&] { ++loaded.overflows; };
  Viewport viewport;
  loaded.rewinds = input.CanRewind();
  loaded.result = ReadRleFile(universe, viewport, input, {0, 0, 1000, 800});
  loaded.cells = LiveCells(universe);
  loaded.damaged = input.Damaged();
  return loaded;
}

class PipeTest : public ScratchFolder {
 protected:
  Loaded ThroughFifo(const std::string& bytes, int32_t maxRecords) {
    const std::filesystem::path fifo = folder_ / "pattern";
    // The tests call this in a loop, and mkfifo fails if the name is still taken.
    std::filesystem::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO waits until its other end is opened too, so writing and reading need two
    // threads. The writer uses the caller's bytes by reference and must be joined before this
    // method returns.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    auto input = OpenRleFile(fifo.u16string());
    Loaded loaded;
    if (input) {
      loaded = LoadFrom(*input, maxRecords);
      // The writer ends only when its bytes are taken.
      while (input->NextBlock()) {
      }
    }
    // Destroying a thread that has not been joined would end the program, so the null input is
    // reported only afterwards, and without leaving early.
    writer.join();
    EXPECT_NE(input, nullptr);
    return loaded;
  }
};

// Each line has a column of its own, 7 apart, so no cell comes twice. Rows cycle through 13 values
// from -40 to 20: cell 14 is at (-402, -35).
std::string LifeCells106(int count) {
  std::string text = "#Life 1.06\n";
  for (int i = 0; i < count; ++i) text += std::to_string(i * 7 - 500) + " " + std::to_string((i % 13) * 5 - 40) + "\n";
  return text;
}

TEST_F(PipeTest, EveryFormatLoadsAsFromAFile) {
  std::vector<std::string> files = {
      "x = 3, y = 3, rule = B36/S23\r\nbo$2bo$3o!",
      "#Life 1.05\n#R 23/36\n#P -3 4\n*.*\n#P 10 -2\n.**\n",
      LifeCells106(300),
      "!Name: x\r\n.O\r\n\n..O\r\nOOO\r\n",
  };
  for (const TextFormatCase& c : MacrocellCases) files.push_back(c.bytes);
  // Taken before the loop, which appends to the same vector and would otherwise go on compressing
  // its own results.
  const std::size_t plainFiles = files.size();
  for (std::size_t i = 0; i < plainFiles; ++i) files.push_back(Gzip(files[i]));
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.substr(0, 24));
    auto memory = RleInput::FromBytes(bytes);
    const Loaded expected = LoadFrom(*memory, 1 << 16);
    ASSERT_FALSE(expected.cells.empty());
    const Loaded piped = ThroughFifo(bytes, 1 << 16);
    EXPECT_FALSE(piped.rewinds);
    EXPECT_EQ(piped.cells, expected.cells);
    EXPECT_EQ(piped.result.stopped, 0);
    EXPECT_EQ(piped.result.rule, expected.result.rule);
    EXPECT_FALSE(piped.damaged);
  }
}

TEST_F(PipeTest, TheLimitStopsAPipedLoadAtTheSameCellAndTheBoxStillCountsTheRest) {
  // The last cell, far to the upper left, moves every cell before it.
  const std::string bytes = LifeCells106(400) + "-100000 -100000\n";
  for (const std::string& file : {bytes, Gzip(bytes)}) {
    auto memory = RleInput::FromBytes(file);
    const Loaded expected = LoadFrom(*memory, 1500);
    ASSERT_EQ(expected.result.stopped, ReadStoppedAtLimit);
    const Loaded piped = ThroughFifo(file, 1500);
    EXPECT_EQ(piped.result.stopped, ReadStoppedAtLimit);
    // The rest of the pipe is still read for the box after the limit is met, and that must not
    // raise the overflow again.
    EXPECT_EQ(piped.overflows, 1);
    EXPECT_EQ(piped.cells, expected.cells);
    ASSERT_FALSE(piped.cells.empty());
    // The last cell is never placed but still sets the corner. The top row, -40 in the file,
    // therefore ends at -40 + 100000 = 99960; if the box covered only the placed cells, it would
    // be 0.
    EXPECT_GT(piped.cells.front().y, 90000);
  }
}

TEST_F(PipeTest, DamageInAPipeIsToldAfterTheCellsBeforeIt) {
  const std::string compressed = Gzip(LifeCells106(2000));
  // Half of the bytes leaves out the end of the data and the gzip trailer, so the damage shows
  // only once the pipe runs dry.
  const std::string cut = compressed.substr(0, compressed.size() / 2);
  auto memory = RleInput::FromBytes(cut);
  const Loaded expected = LoadFrom(*memory, 1 << 16);
  const Loaded piped = ThroughFifo(cut, 1 << 16);
  EXPECT_TRUE(piped.damaged);
  EXPECT_FALSE(piped.cells.empty());
  EXPECT_EQ(piped.cells, expected.cells);
}

TEST_F(PipeTest, ARegularFileCanGoBack) {
  const std::filesystem::path file = folder_ / "glider.lif";
  WriteBytes(file, "#Life 1.06\n1 0\n2 1\n0 2\n1 2\n2 2\n");
  auto input = OpenRleFile(file.u16string());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->CanRewind());
  // The box of these cells already starts at (0, 0), so moving it to the corner changes nothing.
  EXPECT_EQ(LoadFrom(*input, 1 << 10).cells, Glider);
}

}  // namespace
}  // namespace zelk::testing

#endif
